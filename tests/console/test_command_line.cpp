// The window program's command line: which words are answered before the display is opened,
// which are Qt's, whether the platform has a display, and the --port entries for one run over
// the port table.

#include "CommandLine.h"
#include "NamedRow.h"
#include "PlatformStart.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using tkv::EarlyRequest;

// Each suite in this file has a row type like this one. The base takes the first inner braces of a
// row, as in {{"Help"}, ...}, so the row must stay an aggregate: a constructor of its own would
// break the tables. The base's name becomes the test's name, so GoogleTest needs it unique within
// the suite and made of letters and digits.
struct EarlyRow : tkv::test::NamedRow
{
    std::vector<const char *> words; // after the program name
    EarlyRequest expected;
};

class EarlyWords : public testing::TestWithParam<EarlyRow>
{
};

TEST_P(EarlyWords, AreFoundBeforeTheDisplayOpens)
{
    // The count passed on includes the program name, so {"--help"} gives two words. The array has
    // no closing null pointer as main's argv would have, so the function called must go by the
    // count alone.
    std::vector<const char *> argv {"tkv40"};
    argv.insert(argv.end(), GetParam().words.begin(), GetParam().words.end());
    EXPECT_EQ(tkv::earlyRequest(static_cast<int>(argv.size()), argv.data()), GetParam().expected);
}

// The rows fix the order of precedence. The first request word decides, so "--version --help"
// gives Version. A word in the place of an option's value is no request, nothing after "--" is
// one, and "-hv" is not split into single letters.
INSTANTIATE_TEST_SUITE_P(
    Words, EarlyWords,
    testing::Values(
        EarlyRow {{"Nothing"}, {}, EarlyRequest::None},
        EarlyRow {{"Help"}, {"--help"}, EarlyRequest::Help},
        EarlyRow {{"ShortHelp"}, {"-h"}, EarlyRequest::Help},
        EarlyRow {{"Version"}, {"--version"}, EarlyRequest::Version},
        EarlyRow {{"AfterQtOptions"}, {"-platform", "xcb", "--version"}, EarlyRequest::Version},
        EarlyRow {{"FirstOneCounts"}, {"--version", "--help"}, EarlyRequest::Version},
        EarlyRow {{"PortValueIsNoRequest"}, {"--port", "--help"}, EarlyRequest::None},
        EarlyRow {{"AfterDoubleDash"}, {"--", "--help"}, EarlyRequest::None},
        EarlyRow {{"OnlyWholeWords"}, {"--helpful", "-hv"}, EarlyRequest::None}),
    [](const auto &row) { return std::string(row.param.name); });

using Mapping = std::map<int, QString>;

// Collects the ports that have a path, from the first to the last number, both included. Comparing
// whole maps makes a test fail on an entry too many as well as on one missing or wrong. A port
// with an empty path counts as having no entry.
Mapping mappingOf(const PortTable &table)
{
    Mapping m;
    for (int port = PortTable::FirstPort; port <= PortTable::LastPort; ++port) {
        if (!table.devicePath(port).isEmpty())
            m[port] = table.devicePath(port);
    }
    return m;
}

// The ports of a row are compared only when it is accepted. Rejected rows leave them empty, which
// says nothing about what the table holds after an error.
struct ParseRow : tkv::test::NamedRow
{
    QStringList words; // after the program name
    Mapping ports; // expected when accepted
    bool accepted;
};

class WindowOptionsParse : public testing::TestWithParam<ParseRow>
{
};

TEST_P(WindowOptionsParse, GivesTheRunPortsOrOneLineOfError)
{
    const ParseRow &row = GetParam();
    const tkv::WindowOptions o = tkv::parseWindowOptions(QStringList {"tkv40"} + row.words);
    // An accepted line must give no error and exactly the ports of the row. A rejected one must
    // give a message that is not empty and has no line feed, whatever was typed into it.
    if (row.accepted) {
        EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
        EXPECT_EQ(mappingOf(o.runPorts), row.ports);
    } else {
        EXPECT_FALSE(o.error.isEmpty());
        EXPECT_FALSE(o.error.contains(QLatin1Char('\n')));
    }
}

// Ports 1 and 100 are accepted, 0 and 101 are not. A later entry replaces an earlier one for the
// same port: 1=/a, 100=/b, 1=/c leaves 1 with /c and 100 with /b. A bare name gets /dev/ in front,
// while absolute paths and network addresses stay as typed. In "--port=3=/tmp/module" the first
// equals sign ends the option's name and the second ends the port number.
INSTANTIATE_TEST_SUITE_P(
    Lines, WindowOptionsParse,
    testing::Values(
        ParseRow {{"Nothing"}, {}, {}, true},
        ParseRow {{"OnePort"}, {"--port", "3=/tmp/module"}, {{3, "/tmp/module"}}, true},
        ParseRow {{"WithEquals"}, {"--port=3=/tmp/module"}, {{3, "/tmp/module"}}, true},
        ParseRow {{"NameUnderDev"}, {"--port", "1=ttyUSB0"}, {{1, "/dev/ttyUSB0"}}, true},
        ParseRow {{"Repeated"},
                  {"--port", "1=/a", "--port", "100=/b", "--port", "1=/c"},
                  {{1, "/c"}, {100, "/b"}},
                  true},
        ParseRow {{"NetworkPort"},
                  {"--port", "4=rfc2217://[::1]:7001", "--port", "5=tcp://box:4001"},
                  {{4, "rfc2217://[::1]:7001"}, {5, "tcp://box:4001"}},
                  true},
        ParseRow {{"NetworkPortWithoutItsPort"}, {"--port", "4=tcp://box"}, {}, false},
        ParseRow {{"NetworkPortIpv6WithoutBrackets"}, {"--port", "4=tcp://::1:7001"}, {}, false},
        ParseRow {{"NumberZero"}, {"--port", "0=/a"}, {}, false},
        ParseRow {{"NumberTooHigh"}, {"--port", "101=/a"}, {}, false},
        ParseRow {{"NoNumber"}, {"--port", "=/a"}, {}, false},
        ParseRow {{"NoPath"}, {"--port", "2="}, {}, false},
        ParseRow {{"NoEquals"}, {"--port", "/dev/ttyUSB0"}, {}, false},
        ParseRow {{"NotANumber"}, {"--port", "x=/a"}, {}, false},
        ParseRow {{"SpacedNumber"}, {"--port", " 2=/a"}, {}, false},
        ParseRow {{"MissingValue"}, {"--port"}, {}, false},
        ParseRow {{"UnknownOption"}, {"--bogus"}, {}, false},
        ParseRow {{"StrayWord"}, {"extra"}, {}, false},
        // What was typed is quoted without breaking the message's line.
        ParseRow {{"LineBreakInNumber"}, {"--port", "2\n=/a"}, {}, false},
        ParseRow {{"LineBreakInWord"}, {"ex\r\ntra"}, {}, false}),
    [](const auto &row) { return std::string(row.param.name); });

// An empty expected language also occurs in an accepted row, the one without --lang, where it
// means that no language was asked for. So it is the accepted flag that tells an error from no
// choice.
struct LangRow : tkv::test::NamedRow
{
    QStringList words; // after the program name
    std::optional<tkv::Language> expected; // nothing: an error
    bool accepted;
};

class LangOption : public testing::TestWithParam<LangRow>
{
};

TEST_P(LangOption, GivesTheLanguageOrOneLineOfError)
{
    const LangRow &row = GetParam();
    const tkv::WindowOptions o = tkv::parseWindowOptions(QStringList {"tkv40"} + row.words);
    if (row.accepted) {
        EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
        EXPECT_EQ(o.language, row.expected);
    } else {
        EXPECT_FALSE(o.error.isEmpty());
        EXPECT_FALSE(o.error.contains(QLatin1Char('\n')));
        // An error must not leave a language behind, not even one that could be read from the rest
        // of the line.
        EXPECT_FALSE(o.language.has_value());
    }
}

// Codes must match exactly: "EN" and "en_US" are errors, and so is an empty value, which does not
// fall back to a default. With the option given twice the last one counts, as for a repeated port
// number.
INSTANTIATE_TEST_SUITE_P(
    Lines, LangOption,
    testing::Values(
        LangRow {{"None"}, {}, std::nullopt, true},
        LangRow {{"English"}, {"--lang", "en"}, tkv::Language::English, true},
        LangRow {{"Chinese"}, {"--lang", "zh"}, tkv::Language::Chinese, true},
        LangRow {{"WithEquals"}, {"--lang=en"}, tkv::Language::English, true},
        LangRow {{"LastCounts"}, {"--lang", "en", "--lang", "zh"}, tkv::Language::Chinese, true},
        LangRow {{"BesidePorts"}, {"--port", "1=/a", "--lang", "en"}, tkv::Language::English, true},
        LangRow {{"UnknownCode"}, {"--lang", "xx"}, std::nullopt, false},
        LangRow {{"UpperCase"}, {"--lang", "EN"}, std::nullopt, false},
        LangRow {{"LocaleName"}, {"--lang", "en_US"}, std::nullopt, false},
        LangRow {{"Empty"}, {"--lang", ""}, std::nullopt, false},
        LangRow {{"MissingValue"}, {"--lang"}, std::nullopt, false}),
    [](const auto &row) { return std::string(row.param.name); });

// This plain test can share its name with the fixture above, because the parameterised tests are
// registered under the prefix of their instantiation, as Lines/LangOption.
TEST(LangOption, ItsValueIsNoEarlyRequest)
{
    // Here --help stands where the value of --lang belongs, so it must be passed over, as it is
    // after --port. An option that takes a value has to be known to the early search too, or its
    // value could be answered as a request.
    const char *argv[] = {"tkv40", "--lang", "--help"};
    EXPECT_EQ(tkv::earlyRequest(3, argv), EarlyRequest::None);
    EXPECT_TRUE(tkv::windowHelpText().contains(QLatin1String("--lang <zh|en>")));
}

TEST(WindowHelp, NamesEveryOptionAndTheVersion)
{
    const QString help = tkv::windowHelpText();
    EXPECT_TRUE(help.startsWith(QLatin1String("Usage: tkv40 [options]\n")));
    // The list is kept by hand, so a new option is checked only once it is added here. The text
    // for --lang is checked in the LangOption test above instead.
    for (const char *option : {"-h, --help", "--version", "--port <N=PATH>"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
    EXPECT_TRUE(tkv::windowVersionLine().startsWith(QLatin1String("tkv40 ")));
    EXPECT_FALSE(tkv::windowVersionLine().contains(QLatin1Char('\n')));
}

// argv of words after the program name, for the checks made before the QApplication exists.
struct Argv
{
    // Copies the pointers, not the characters, so the strings must outlive this object. The tests
    // pass string literals, which do.
    explicit Argv(const std::vector<const char *> &words)
    {
        pointers.push_back("tkv40");
        pointers.insert(pointers.end(), words.begin(), words.end());
    }
    int argc() const { return static_cast<int>(pointers.size()); }
    // The pointer is good only while this object lives and its vector is unchanged. No null
    // pointer follows the last word, so readers need argc() as well.
    const char *const *argv() const { return pointers.data(); }
    std::vector<const char *> pointers;
};

struct QtWordsRow : tkv::test::NamedRow
{
    std::vector<const char *> words;
    QStringList left; // the words the window's parser gets, after the program name
};

class QtOptions : public testing::TestWithParam<QtWordsRow>
{
};

TEST_P(QtOptions, AreLeftToQtWithTheirValues)
{
    const Argv a(GetParam().words);
    // The program name must come through as the first word, since the result goes straight to
    // parseWindowOptions, which is given a list that starts with it.
    EXPECT_EQ(tkv::argumentsWithoutQtOptions(a.argc(), a.argv()),
              QStringList {"tkv40"} + GetParam().left);
}

// An option with its value in the next word takes both away, one joined by an equals sign takes
// only itself, and flags such as -nograb go alone. One dash or two makes no difference. A value
// option at the very end has nothing to take and is left in the list. Names must match whole:
// "-stylish" stays although it begins like "-style".
INSTANTIATE_TEST_SUITE_P(
    Words, QtOptions,
    testing::Values(
        QtWordsRow {{"PlatformBesideOwnOptions"},
                    {"-platform", "xcb", "--port", "1=/a", "--lang", "en"},
                    {"--port", "1=/a", "--lang", "en"}},
        QtWordsRow {{"TwoDashes"}, {"--platform", "offscreen", "--style=fusion"}, {}},
        QtWordsRow {{"JoinedValues"}, {"-style=fusion", "-stylesheet=a.qss"}, {}},
        QtWordsRow {{"ValuesInTheNextWord"},
                    {"-style", "fusion", "-stylesheet", "a.qss", "-plugin", "p", "-session", "s",
                     "-platformtheme", "t", "-platformpluginpath", "/p", "-qwindowgeometry", "1x1",
                     "-qwindowtitle", "t", "-qwindowicon", "i"},
                    {}},
        QtWordsRow {{"X11Options"},
                    {"-display", ":0", "-name", "n", "-title", "t", "-geometry", "1x1", "-icon",
                     "i", "-visual", "3", "-nograb", "-dograb"},
                    {}},
        QtWordsRow {{"Flags"}, {"-reverse", "-testability", "-widgetcount"}, {}},
        QtWordsRow {{"QmlDebugger"}, {"-qmljsdebugger=port:1", "-qmljsdebugger", "x"}, {}},
        // Qt takes the next word as the value, whatever it looks like.
        QtWordsRow {{"ValueLooksLikeAnOption"}, {"-platform", "--help"}, {}},
        QtWordsRow {{"ValueOptionLast"}, {"--bogus", "-style"}, {"--bogus", "-style"}},
        QtWordsRow {{"NoQtOptions"},
                    {"-sync", "-stylish", "--styles", "extra"},
                    {"-sync", "-stylish", "--styles", "extra"}}),
    [](const auto &row) { return std::string(row.param.name); });

// The check made before the display: Qt's options accepted beside the window's, every error
// of the window's own.
TEST(QtOptions, LeaveTheWindowsOptionsToItsParser)
{
    // Once Qt's three options and their values are gone, "--port 2=/a --lang en" remains, which
    // must parse to port 2 and English.
    const Argv good({"-platform", "xcb", "-display", ":0", "-style", "fusion", "--port", "2=/a",
                     "--lang", "en"});
    const tkv::WindowOptions o
        = tkv::parseWindowOptions(tkv::argumentsWithoutQtOptions(good.argc(), good.argv()));
    EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    EXPECT_EQ(mappingOf(o.runPorts), (Mapping {{2, "/a"}}));
    EXPECT_EQ(o.language, tkv::Language::English);

    // Each line sets one mistake of the window's own beside a Qt option, before or after it. The
    // filter must not swallow the mistake: in "-style fusion stray" only "fusion" goes as the
    // value, so "stray" still reaches the parser and is refused.
    for (const std::vector<const char *> &words :
         {std::vector<const char *> {"-platform", "xcb", "--bogus"},
          {"--lang", "xx", "-reverse"},
          {"-style", "fusion", "stray"}}) {
        const Argv bad(words);
        EXPECT_FALSE(tkv::parseWindowOptions(tkv::argumentsWithoutQtOptions(bad.argc(), bad.argv()))
                         .error.isEmpty())
            << words.back();
    }
}

// The reason is compared as exact text, so rewording a message means changing these rows too.
struct DisplayRow : tkv::test::NamedRow
{
    std::vector<const char *> words;
    std::map<QString, QString> environment;
    const char *missing; // the reason, "" when the platform has a display
};

class DisplayCheck : public testing::TestWithParam<DisplayRow>
{
};

TEST_P(DisplayCheck, FindsWhetherThePlatformCanShowTheWindow)
{
    const Argv a(GetParam().words);
    // Starts out empty and gets only the row's variables, so the result does not depend on the
    // display of the machine that runs the tests.
    QProcessEnvironment environment;
    for (const auto &[name, value] : GetParam().environment)
        environment.insert(name, value);
    EXPECT_EQ(tkv::missingDisplay(a.argc(), a.argv(), environment),
              QString::fromUtf8(GetParam().missing));
}

// The -platform option goes before QT_QPA_PLATFORM, and the last one given counts; without its
// value it is as if absent. With no platform named, either display variable is enough. In a list
// one usable platform is enough, and if none is usable the first one's variable is reported:
// "wayland;xcb" with nothing set names WAYLAND_DISPLAY. An empty DISPLAY counts as not set, and
// -display stands in for the variable.
INSTANTIATE_TEST_SUITE_P(
    Platforms, DisplayCheck,
    testing::Values(
        DisplayRow {{"NoVariables"}, {}, {}, "DISPLAY is not set"},
        DisplayRow {{"X11"}, {}, {{"DISPLAY", ":0"}}, ""},
        DisplayRow {{"WaylandAlone"}, {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, ""},
        DisplayRow {{"EmptyDisplay"}, {}, {{"DISPLAY", ""}}, "DISPLAY is not set"},
        DisplayRow {{"OffscreenByVariable"}, {}, {{"QT_QPA_PLATFORM", "offscreen"}}, ""},
        DisplayRow {{"MinimalByOption"}, {"-platform", "minimal"}, {}, ""},
        DisplayRow {{"VncWithItsOptions"}, {"--platform", "vnc:size=800x600"}, {}, ""},
        DisplayRow {{"XcbWithoutDisplay"}, {}, {{"QT_QPA_PLATFORM", "xcb"}}, "DISPLAY is not set"},
        DisplayRow {{"DisplayOption"}, {"-platform", "xcb", "-display", ":1"}, {}, ""},
        DisplayRow {{"WaylandWithX11Only"},
                    {},
                    {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}},
                    "WAYLAND_DISPLAY is not set"},
        DisplayRow {
            {"WaylandEgl"}, {}, {{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "w"}}, ""},
        DisplayRow {
            {"ListOneCan"}, {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, ""},
        DisplayRow {{"ListNoneCan"},
                    {},
                    {{"QT_QPA_PLATFORM", "wayland;xcb"}},
                    "WAYLAND_DISPLAY is not set"},
        DisplayRow {{"ListEndsOffscreen"}, {}, {{"QT_QPA_PLATFORM", "xcb;offscreen"}}, ""},
        DisplayRow {{"OptionOverVariable"},
                    {"-platform", "xcb"},
                    {{"QT_QPA_PLATFORM", "offscreen"}},
                    "DISPLAY is not set"},
        DisplayRow {{"LastOptionCounts"}, {"-platform", "xcb", "-platform", "offscreen"}, {}, ""},
        DisplayRow {{"PlatformOptionWithoutValue"}, {"-platform"}, {}, "DISPLAY is not set"}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
