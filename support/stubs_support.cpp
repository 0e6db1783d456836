// PLACEHOLDER: replaced by the real support routines.
#include "support/paths.h"
#include "support/textfile.h"
#include "support/md5.h"
#include "support/base64.h"
#include "support/clock.h"
// Ends with a separator because JoinPath below adds none: "./" and "log/a.txt" give "./log/a.txt".
std::string ProgramDirectory() { return "./"; }
void OverrideProgramDirectory(const std::string&) {}
std::string JoinPath(const std::string& b, const std::string& r) { return b + r; }
std::string NormalizeSeparators(const std::string& p) { return p; }
void AppendProgramFile(const std::string&, const std::string&) {}
void AppendFile(const std::string&, const std::string&) {}
// Answers failure without touching the disk, so a caller that checks the result takes the file as
// not written.
bool WriteWholeFile(const std::string&, const void*, size_t) { return false; }
bool FileExists(const std::string&) { return false; }
std::string FileNameOf(const std::string& p) { return p; }
std::string DirectoryOf(const std::string&) { return ""; }
bool TextureSetExists(const std::string&, const std::string&) { return false; }
// The output string is left as the caller passed it.
bool ReadTextFile(const std::string&, std::string&) { return false; }
bool AppendTextFile(const std::string&, const std::string&) { return false; }
bool ReplaceTextFile(const std::string&, const std::string&) { return false; }
TextFileReader::TextFileReader(const std::string&) {}
// False from the first call, so a loop that reads while this is true ends at once.
bool TextFileReader::GetLine(std::string&, size_t) { return false; }
void Md5Init(Md5Context&) {}
void Md5Update(Md5Context&, const void*, size_t) {}
// Fills all 16 bytes, so the caller's digest is never left uninitialised.
void Md5Final(unsigned char d[16], Md5Context&) { for (int i = 0; i < 16; ++i) d[i] = 0; }
void Md5Hex(const std::string&, char out[33]) { out[0] = 0; }
std::string Md5Hex(const std::string&) { return std::string(32, '0'); }
size_t Base64Encode(const void*, size_t, char* out) { out[0] = 0; return 0; }
void EncodeBase64InPlace(std::string&) {}
// Time stands still: for a deadline of 500, DeadlinePassed sees 0 - 500, which is negative, and
// answers false.
uint32_t TimeGetTime() { return 0; }
void OverrideClock(uint32_t (*)()) {}
