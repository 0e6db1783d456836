// A scripted HTTP peer on a loopback port of its own, on the real sockets: it accepts
// connections one after the other, reads each request up to its blank line, records it,
// then plays its steps (pause, send) and closes, or keeps the connection open until the
// server is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/services.h"
#include "platform/socket.h"

class LoopbackHttpServer {
public:
    struct Step {
        int pauseMs = 0;
        std::string bytes;
    };

    explicit LoopbackHttpServer(std::vector<Step> steps, bool holdOpen = false)
        : steps_(std::move(steps)), holdOpen_(holdOpen) {
        platform::Ipv4Address loopback;
        platform::ParseIpv4("127.0.0.1", loopback);
        listener_ = platform::SystemServices().sockets->Listen(loopback, 0, 4);
        if (listener_) thread_ = std::thread([this] { Serve(); });
    }
    // Only the answer, sent at once.
    explicit LoopbackHttpServer(const std::string& answer) : LoopbackHttpServer({{0, answer}}) {}

    ~LoopbackHttpServer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (listener_) listener_->Close();
        if (thread_.joinable()) thread_.join();
    }

    uint16_t Port() const { return listener_ ? listener_->Port() : 0; }
    std::string Url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(Port()) + path;
    }
    // The requests read so far.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    // Waits ms, or less once the server is being destroyed; false then.
    bool Pause(int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
    }

    void Serve() {
        for (;;) {
            std::unique_ptr<platform::TcpConnection> connection = listener_->Accept(-1);
            if (!connection) return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                long got = connection->Receive(buffer, sizeof buffer, 5000);
                if (got <= 0) break;
                request.append(buffer, static_cast<size_t>(got));
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            bool going = true;
            for (const Step& step : steps_) {
                if (step.pauseMs > 0 && !(going = Pause(step.pauseMs))) break;
                if (!step.bytes.empty() && connection->Send(step.bytes.data(), step.bytes.size(), 5000) < 0) break;
            }
            if (going && holdOpen_) {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return stopping_; });
            }
            connection->Shutdown();
        }
    }

    std::vector<Step> steps_;
    bool holdOpen_;
    std::unique_ptr<platform::TcpListener> listener_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::string> requests_;
};
