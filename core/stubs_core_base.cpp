// PLACEHOLDER: replaced by the real lists, text routines and profile files.
#include "core/lists.h"
#include "core/text.h"
#include "core/profile_file.h"
// Backs three list types with a vector of untyped pointers: the base list only stores them, while
// text and pair lists allocate each element on the heap and delete it on removal. Splitting and
// token lookup build on the text list, and a pair is itself a text list of two entries. Profile
// files keep only their path, so nothing is read from or written to disk.
void PointerList::InsertAt(int32_t i, void* e) { items_.insert(items_.begin() + i, e); }
int32_t PointerList::Count() const { return static_cast<int32_t>(items_.size()); }
void PointerList::RemoveAt(int32_t i) { if (i >= 0 && i < Count()) items_.erase(items_.begin() + i); }
// Removes from the back, so no remaining element has to shift.
void PointerList::Clear() { while (Count()) RemoveAt(Count() - 1); }
void PointerList::PopFront(void*& e) { e = nullptr; if (Count()) { e = items_[0]; items_.erase(items_.begin()); } }
void PointerList::GetAt(void*& e, int32_t i) const { e = (i >= 0 && i < Count()) ? items_[i] : nullptr; }
void PointerList::PushBack(void* e) { items_.push_back(e); }
PointerList::~PointerList() = default;
TextList::~TextList() { Clear(); }
// Deletes the string before erasing its slot, since the vector holds bare pointers and frees
// nothing itself; an index out of range is ignored.
void TextList::RemoveAt(int32_t i) { if (i >= 0 && i < Count()) { delete static_cast<std::string*>(items_[i]); items_.erase(items_.begin() + i); } }
void TextList::PushBack(const std::string& t) { items_.push_back(new std::string(t)); }
void TextList::InsertAt(int32_t i, const std::string& t) { items_.insert(items_.begin() + i, new std::string(t)); }
void TextList::GetString(std::string& t, int32_t i) const { t = (i >= 0 && i < Count()) ? *static_cast<std::string*>(items_[i]) : std::string(); }
std::string TextList::GetString(int32_t i) const { std::string t; GetString(t, i); return t; }
void TextList::GetInt(int32_t& v, int32_t i) const { v = Atoi(GetString(i)); }
int32_t TextList::GetInt(int32_t i) const { return Atoi(GetString(i)); }
void TextList::PopFront(std::string& t) { t.clear(); if (Count()) { t = GetString(0); RemoveAt(0); } }
PairList::~PairList() { Clear(); }
void PairList::RemoveAt(int32_t i) { if (i >= 0 && i < Count()) { delete static_cast<TextList*>(items_[i]); items_.erase(items_.begin() + i); } }
void PairList::PushPair(const std::string& a, const std::string& b) { auto* l = new TextList; l->PushBack(a); l->PushBack(b); items_.push_back(l); }
// Copies both strings into out before RemoveAt frees the inner list that holds them; an empty list
// leaves out empty.
void PairList::PopFront(TextList& out) { out.Clear(); if (Count()) { auto* l = static_cast<TextList*>(items_[0]); out.PushBack(l->GetString(0)); out.PushBack(l->GetString(1)); RemoveAt(0); } }
int32_t Atoi(const std::string& t) { return static_cast<int32_t>(std::atoi(t.c_str())); }
// The last token is pushed after the loop, so "a,,b" split at ',' gives "a", "" and "b", and an
// empty text gives one empty token.
int32_t SplitTokens(TextList& l, const std::string& t, char sep, bool) { l.Clear(); std::string cur; for (char c : t) { if (c == sep) { l.PushBack(cur); cur.clear(); } else cur += c; } l.PushBack(cur); return l.Count(); }
// An index past the last token yields an empty string, through GetString's range check.
void GetToken(std::string& out, const std::string& s, char sep, int32_t i, bool q) { TextList l; SplitTokens(l, s, sep, q); l.GetString(out, i); }
void ReadLines(TextList& l, const std::string&) { l.Clear(); }
void TrimSpaces(std::string&) {}
void RemoveChar(std::string&, char) {}
void CurrentTimeText(std::string& out) { out = "Thu Jan  1 00:00:00 1970"; }
// std::string compares bytes as unsigned, so bytes from 0x80 up sort after ASCII.
bool ProfileFile::ByteLess::operator()(const std::string& a, const std::string& b) const { return a < b; }
ProfileFile::ProfileFile(const std::string& p, const std::string&) : path_(p) {}
ProfileFile::~ProfileFile() = default;
void ProfileFile::GetText(const std::string&, char* b, size_t s, const std::string& d) const { if (s) { b[0] = 0; (void)d; } }
int32_t ProfileFile::GetInt(const std::string&, int32_t d) const { return d; }
void ProfileFile::Get(const std::string&, std::string& o, const std::string& d) const { o = d; }
void ProfileFile::SetText(const std::string&, const std::string&) {}
void ProfileFile::SetInt(const std::string&, int32_t) {}
void ProfileFile::Save() {}
void RunCommandFile(const std::string&) {}
