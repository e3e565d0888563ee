#include "Language.h"

#include <QCoreApplication>
#include <QTranslator>

namespace tkv {

namespace {

// Beside the port choices of the main window.
const QString ConfigSection = QStringLiteral("Config");
const QString LanguageKey = QStringLiteral("Language");

const QString ChineseCode = QStringLiteral("zh");
const QString EnglishCode = QStringLiteral("en");

// The one translator of the program, installed while the language is English.
QTranslator &translator()
{
    static QTranslator instance;
    return instance;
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

Language runLanguage(SettingsStore &settings, const QString &appKey, std::optional<Language> given)
{
    if (given) {
        settings.save(appKey, ConfigSection, LanguageKey, codeOf(*given));
        return *given;
    }
    return languageOfCode(settings.read(appKey, ConfigSection, LanguageKey, ChineseCode))
        .value_or(Language::Chinese);
}

bool applyLanguage(Language language)
{
    QCoreApplication::removeTranslator(&translator());
    if (language == Language::Chinese)
        return true;
    if (!translator().load(QStringLiteral(":/tkv40/translations/tkv40_") + codeOf(language)))
        return false;
    return QCoreApplication::installTranslator(&translator());
}

} // namespace tkv
