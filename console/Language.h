#pragma once

// The language of the window's texts. The source texts are the product's own Chinese ones, so
// Chinese needs no translation of the program's texts; English comes from the translation
// compiled into the program (:/tkv40/translations/tkv40_en.qm). Qt's own texts (the context
// menus of text fields, the buttons of message boxes, the file dialogs) are English in Qt
// itself and Chinese from Qt's translation qtbase_zh_CN.qm in Qt's translation folder.

#include "Settings.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tkv {

enum class Language { Chinese, English };

// "zh" and "en" as the command line and the settings file write them; nothing for other text.
std::optional<Language> languageOfCode(const QString &code);
QString codeOf(Language language);
// The codes that languageOfCode takes, Chinese first.
QStringList languageCodes();

// The language of the desktop, from the locale variables as variable() gives them (empty for
// an unset one). The first of these decides:
// - LANGUAGE, a list separated by colons: its first entry that starts with "zh" or "en";
// - LC_ALL, LC_MESSAGES, LANG, the first that is set and not empty: Chinese for a locale
//   starting with "zh" and for C and POSIX (with or without a codeset, such as C.UTF-8),
//   English for every other locale.
// With none of them set the locale is C: Chinese.
Language desktopLanguage(const std::function<QString(const char *name)> &variable);
// The same from the program's environment.
Language desktopLanguage();

// The language of this run. A language given on the command line is saved as Config/Language
// and used; without one the saved choice holds; with none saved, or an unknown code, the
// desktop's language.
Language runLanguage(SettingsStore &settings, const QString &appKey, std::optional<Language> given,
                     Language desktop);

// Makes language the one of every text translated from now on: English installs the program's
// translation, Chinese installs Qt's own Chinese texts; each removes the other's. Windows already
// made keep their texts. False when a translation cannot be loaded (those texts then stay in
// their source language). Needs a Q(Core)Application.
bool applyLanguage(Language language);

} // namespace tkv
