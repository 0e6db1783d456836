// PLACEHOLDER: replaced by the real textures, forms and forms manager.
#include "display/form.h"
#include "display/form_manager.h"
#include "display/texture.h"
#include "core/profile_file.h"
FormManager* formManager = nullptr;
// Completes the type so that the unique_ptr to Impl can be destroyed in the destructor below,
// which needs the full definition.
struct FormManager::Impl {};
// Creates the one object that Textures() dereferences; impl_ and the entries of forms_ stay null.
FormManager::FormManager() : textures_(new DibController) {}
FormManager::~FormManager() = default;
// The range check comes before the indexing, so a bad kind or character gives null. Indices within
// range give null here as well, because nothing fills forms_.
Form* FormManager::GetForm(int k, int c) const { return (k >= 0 && k < 3 && c >= 0 && c < 2) ? forms_[k][c].get() : nullptr; }
void FormManager::Say(const std::string&) {}
void FormManager::PlaybackStep() {}
void FormManager::HideScriptorForms() {}
void FormManager::CheckAutoHide() {}
void FormManager::ShowTextureForms() {}
void FormManager::SetAlias(int, int, const std::string&, int32_t) {}
// SayPlayer takes an id of 0 as nothing to show, so passing this result on to it changes no form.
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
