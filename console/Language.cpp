/*
 * Settles which language a run uses and swaps the Qt translators to match. runLanguage takes a
 * given language first, then the saved code, then the desktop's guess, which desktopLanguage reads
 * from the locale variables. applyLanguage then works on two translators that live for the whole
 * run, so a later call can remove what an earlier one installed.
 */
#include "Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace tkv {

namespace {

// Beside the port choices of the main window.
const QString ConfigSection = QStringLiteral("Config");
const QString LanguageKey = QStringLiteral("Language");

const QString ChineseCode = QStringLiteral("zh");
const QString EnglishCode = QStringLiteral("en");

// The program's translation, installed while the language is English.
QTranslator &programTranslator()
{
    static QTranslator instance;
    return instance;
}

// Qt's own Chinese texts, installed while the language is Chinese.
QTranslator &qtTranslator()
{
    static QTranslator instance;
    return instance;
}

// A locale name as LC_ALL, LC_MESSAGES and LANG give it: language[_territory][.codeset][@modifier].
Language languageOfLocale(const QString &locale)
{
    if (locale.startsWith(ChineseCode))
        return Language::Chinese;
    // The codeset and the modifier are cut off because C and POSIX are compared whole: "C.UTF-8"
    // becomes "C".
    const QString name = locale.section(u'.', 0, 0).section(u'@', 0, 0);
    if (name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return Language::Chinese;
    return Language::English;
}

} // namespace

std::optional<Language> languageOfCode(const QString &code)
{
    if (code == ChineseCode)
        return Language::Chinese;
    if (code == EnglishCode)
        return Language::English;
    return std::nullopt;
}

QString codeOf(Language language)
{
    return language == Language::English ? EnglishCode : ChineseCode;
}

QStringList languageCodes()
{
    return {ChineseCode, EnglishCode};
}

Language desktopLanguage(const std::function<QString(const char *name)> &variable)
{
    const QStringList preferred = variable("LANGUAGE").split(u':', Qt::SkipEmptyParts);
    // Entries in other languages are passed over: "de:en:zh" gives English, and "de" alone leaves
    // the choice to the variables below.
    for (const QString &entry : preferred) {
        if (entry.startsWith(ChineseCode))
            return Language::Chinese;
        if (entry.startsWith(EnglishCode))
            return Language::English;
    }
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString locale = variable(name);
        // The first variable with a value ends the search: LC_ALL=fr_FR gives English even when
        // LANG is zh_CN.
        if (!locale.isEmpty())
            return languageOfLocale(locale);
    }
    return Language::Chinese;
}

Language desktopLanguage()
{
    // qgetenv gives an empty array for an unset variable, so unset and empty count alike.
    return desktopLanguage([](const char *name) { return QString::fromLocal8Bit(qgetenv(name)); });
}

Language runLanguage(SettingsStore &settings, const QString &appKey, std::optional<Language> given,
                     Language desktop)
{
    if (given) {
        settings.save(appKey, ConfigSection, LanguageKey, codeOf(*given));
        return *given;
    }
    // A language taken from the desktop is not saved, so the next run asks the desktop again.
    return languageOfCode(settings.read(appKey, ConfigSection, LanguageKey, QString()))
        .value_or(desktop);
}

bool applyLanguage(Language language)
{
    // Both go before either is loaded, so a failed load leaves the source texts showing and a
    // repeated call installs nothing twice.
    QCoreApplication::removeTranslator(&programTranslator());
    QCoreApplication::removeTranslator(&qtTranslator());
    if (language == Language::Chinese) {
        if (!qtTranslator().load(QStringLiteral("qtbase_zh_CN"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            return false;
        return QCoreApplication::installTranslator(&qtTranslator());
    }
    if (!programTranslator().load(QStringLiteral(":/tkv40/translations/tkv40_") + codeOf(language)))
        return false;
    return QCoreApplication::installTranslator(&programTranslator());
}

} // namespace tkv
