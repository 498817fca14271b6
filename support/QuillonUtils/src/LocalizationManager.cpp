#include "QuillonUtils/LocalizationManager.hpp"

#include "Foundation/LayoutDirection.hpp"

using vistello::LayoutDirectionSetting;
using vistello::setGlobalLayoutDirection;

namespace QuillonUtils {

LocalizationManager::LocalizationManager() : appleBundle_(NSBundle::mainBundle())
{
    setGlobalLayoutDirection(LayoutDirectionSetting::automatic);
}

std::shared_ptr<LocalizationManager> LocalizationManager::shared()
{
    // Static initialisation runs once even when first calls race; every caller sees the finished manager.
    // Never destroyed: an import still running while the process exits may look up a text.
    static const auto* instance = new std::shared_ptr<LocalizationManager>(new LocalizationManager());
    return *instance;
}

std::string LocalizationManager::localizedString(const std::string& key, const std::string& value) const
{
    std::string text = bundle_ ? bundle_->localizedStringForKey(key, value, std::nullopt)
                               : NSBundle::mainBundle()->localizedStringForKey(key, "", std::nullopt);
    if (tripleLengthEnabled_) {
        return text + text + text;
    }
    return text;
}

} // namespace QuillonUtils
