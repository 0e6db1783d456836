// Remote scripts and automatic speech: the master-script list, saynext, reload, sayhttp,
// wget, and the deadlines of the automatic saynext and reload.
#pragma once

#include <string>

void ScheduleSayNext();
void ScheduleReload();
void SayNext();
void ReloadMaster(const std::string& url);
void SayHttp(const std::string& url);
void Wget(const std::string& url, const std::string& file);
