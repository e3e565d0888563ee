#pragma once

// The language of the window's texts. The source texts are the product's own Chinese ones, so
// Chinese needs no translation and is the default whatever the system's locale; English comes
// from the translation compiled into the program (:/tkv40/translations/tkv40_en.qm).

#include "Settings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tkv {

enum class Language { Chinese, English };

// "zh" and "en" as the command line and the settings file write them; nothing for other text.
std::optional<Language> languageOfCode(const QString &code);
QString codeOf(Language language);
// The codes that languageOfCode takes, Chinese first.
QStringList languageCodes();

// The language of this run. A language given on the command line is saved as Config/Language
// and used; without one the saved choice holds; Chinese when none or an unknown code is saved.
Language runLanguage(SettingsStore &settings, const QString &appKey, std::optional<Language> given);

// Makes language the one of every text translated from now on: English installs the program's
// translation, Chinese removes it. Windows already made keep their texts. False when the
// translation cannot be loaded (the texts then stay Chinese). Needs a Q(Core)Application.
bool applyLanguage(Language language);

} // namespace tkv
