// PLACEHOLDER: replaced by the real textures, forms and forms manager.
#include "display/form.h"
#include "display/form_manager.h"
#include "display/texture.h"
#include "core/profile_file.h"
const char* const kEmptyLine = "--------";
void SetFormTimerService(platform::TimerService*) {}
bool DecodePngToDib(const unsigned char*, size_t, std::vector<unsigned char>&) { return false; }
Texture::~Texture() = default;
bool Texture::LoadPngFile(const std::string&) { return false; }
bool Texture::LoadDib(std::vector<unsigned char>) { return false; }
int Texture::Width() const { return 0; }
int Texture::Height() const { return 0; }
int Texture::BitCount() const { return 24; }
void Texture::BuildRegion() {}
const unsigned char* Texture::Bits() const { return nullptr; }
int Texture::Stride() const { return 0; }
void Texture::Blit(platform::Image&, int, int, int, int) const {}
const platform::Image& Texture::AsImage() const { return image_; }
DibController::~DibController() = default;
void DibController::LoadTexture(int, const std::string&) {}
bool DibController::HasTexture(int) const { return false; }
Texture* DibController::GetTexture(int) const { return nullptr; }
void DibController::ClearTextures() {}
FormWindow::FormWindow(const std::string& n, platform::WindowProc, int, int, int, int, bool, bool) : name_(n), profile_(new ProfileFile("profile/" + n + ".txt")) {}
FormWindow::~FormWindow() = default;
void FormWindow::SaveSettings() {}
void FormWindow::Move(int, int) {}
platform::Rect FormWindow::WindowRect() const { return {}; }
bool FormWindow::IsVisible() const { return false; }
void FormWindow::BeginDrag(intptr_t) {}
void FormWindow::DragTo() {}
void FormWindow::EndDrag() {}
void FormWindow::StartHideTimer(uint32_t) {}
void FormWindow::CancelHideTimer() {}
Form::Form(const std::string& n, platform::WindowProc p, int w, int h, int x, int y, DibController* t, bool s, bool f, bool e) : FormWindow(n, p, w, h, x, y, f, e), showLines_(s), textures_(t) {}
Form::~Form() = default;
void Form::SaveSettings() {}
void Form::SetAlpha(int a) { alpha_ = static_cast<uint8_t>(a); }
void Form::SetBackColor(uint32_t c) { backColor_ = c; }
void Form::SetFontColor(uint32_t c) { fontColor_ = c; }
void Form::RedrawBackground() {}
void Form::Repaint() {}
void Form::Redraw() {}
void Form::SetTexture(int) {}
void Form::DrawTextureAt(int, int, int) {}
void Form::DrawBalloonChar(const std::string&) {}
void Form::NewLine() {}
void Form::ClearText() {}
void Form::AddLine(const std::string&) {}
void Form::DrawLines() {}
void Form::Hide() {}
void Form::ShowNoActivate() {}
void Form::PostToHooks(uint32_t, uintptr_t, intptr_t) {}
intptr_t Form::CommonMessage(uint32_t, uintptr_t, intptr_t, bool& h) { h = false; return 0; }
FormManager* formManager = nullptr;
struct FormManager::Impl {};
FormManager::FormManager() : textures_(new DibController) {}
FormManager::~FormManager() = default;
Form* FormManager::GetForm(int k, int c) const { return (k >= 0 && k < 3 && c >= 0 && c < 2) ? forms_[k][c].get() : nullptr; }
void FormManager::Say(const std::string&) {}
void FormManager::PlaybackStep() {}
void FormManager::HideScriptorForms() {}
void FormManager::CheckAutoHide() {}
void FormManager::ShowTextureForms() {}
void FormManager::SetAlias(int, int, const std::string&, int32_t) {}
int32_t FormManager::LookupAlias(int, int, const std::string&) const { return 0; }
void FormManager::ClearAliases() {}
void FormManager::ShowForm(int, int) {}
void FormManager::SetTextureByAlias(int, int, const std::string&) {}
void FormManager::RegisterHookWindow(const std::string&, int, platform::WindowHandle) {}
void FormManager::PruneHooks() {}
void FormManager::SetOffset(std::string, const std::string&, int32_t, int32_t) {}
int32_t FormManager::Offset(const std::string&) const { return 0; }
void FormManager::AddGuiMenuItem(const std::string&, const std::string&) {}
void FormManager::ClearGuiMenu() {}
void FormManager::MoveHome() {}
void FormManager::SetAlpha(int, int) {}
void FormManager::Restore() {}
void FormManager::Minimize() {}
std::string FormManager::CurrentAlias(const std::string&, int) const { return ""; }
void FormManager::ApplyTextureSets() {}
void ChangeTextureSets(const std::string&, const std::string&, const std::string&, const std::string&) {}
