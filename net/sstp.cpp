#include "net/sstp.h"

#include "console/console_log.h"
#include "core/interpreter.h"
#include "display/form_manager.h"
#include "ipc/command_handoff.h"
#include "net/leader_queue.h"
#include "platform/display.h"

SstpServer* sstpServer = nullptr;

namespace {

constexpr size_t kLineLimit = 255;

LeaderQueue& Speech() {
    // Lives as long as the process: a wake posted to the main loop may run after shutdown.
    static LeaderQueue* queue = new LeaderQueue(kLeaderQueueCapacity, [] {
        if (platform::Display* display = platform::CurrentDisplay()) display->PostTask(RunQueuedSpeech);
    });
    return *queue;
}

}  // namespace

void SayFromLeader(const std::string& script, const std::string& leader) {
    ExecuteCommand(CutText("say " + script, kLineLimit), nullptr, true);
    LogLine(CutText(" -> Ghost Leader : " + leader, kLineLimit));
    if (formManager) formManager->Say(script);
}

void QueueSayFromLeader(const std::string& script, const std::string& leader) { Speech().Push(script, leader); }

void RunQueuedSpeech() { Speech().Run(SayFromLeader); }

void ShutdownLeaderQueue() { Speech().Shutdown(); }

void ReopenLeaderQueue() { Speech().Reopen(); }

// The SSTP service arrives with the network services; until then it stays idle.
SstpServer::SstpServer() = default;
SstpServer::~SstpServer() = default;
void SstpServer::Restart(int, bool) {}

bool SendSstp(const std::string&, int, const std::string&, const std::string&, const std::string&) { return false; }
