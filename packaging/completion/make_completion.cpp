// Writes the words of a program's bash completion, at build time: its options, the value each
// takes and the values it may have, and its commands with their own options, all as the
// program's --help names them; and from the module catalogue the parameter keys that can be
// read and written, each list key's values and the module's rates. So neither the completion
// nor anything else holds a second copy of them. They are one bash function,
//     NAME_words KIND [WORD]
// that prints the words of KIND (options, commands, value OPTION, ...) separated by spaces; the
// completion file's own functions, from the TEMPLATEs, which follow it in OUTPUT, decide which
// KIND to offer.
//
// Usage: make_completion NAME PROGRAM OUTPUT TEMPLATE...
//   reads PROGRAM --help; NAME is the function's prefix (_tkv40ctl).

#include "Catalogue.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Option
{
    std::vector<std::string> names; // "-p", "--port"
    std::string value; // the value's name in --help ("PORT"), empty for a flag
    std::string text; // its description, continuation lines joined
};

struct Help
{
    std::vector<Option> options;
    std::vector<std::string> commands;
    std::map<std::string, std::string> synopses; // command -> its synopsis line
};

std::string helpOf(const std::string &program)
{
    const std::string command = "'" + program + "' --help";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    return ::pclose(pipe) == 0 ? text : std::string();
}

// The lines of --help's "Options:" and "Commands:" parts, each part up to its blank line. An
// option line is "  -p, --port <PORT>  text" (Qt's form) or "  --link PATH   text" (getopt's
// programs); a line indented further goes on with the text before it.
Help parseHelp(const std::string &text)
{
    static const std::regex optionLine(
        R"(^  (?:-([A-Za-z]), )?--([a-z][a-z0-9-]*)(?:[ =]<?([A-Z][A-Za-z_=|\[\]]*)>?)?(?: {2,}(.*))?$)");
    static const std::regex commandLine(R"(^  ([a-z]+)(.*)$)");
    Help help;
    std::istringstream lines(text);
    std::string part;
    for (std::string line; std::getline(lines, line);) {
        if (line == "Options:" || line == "Commands:") {
            part = line;
            continue;
        }
        if (line.empty()) {
            part.clear();
            continue;
        }
        std::smatch m;
        if (part == "Options:" && std::regex_match(line, m, optionLine)) {
            Option o;
            if (m[1].matched)
                o.names.push_back("-" + m[1].str());
            o.names.push_back("--" + m[2].str());
            o.value = m[3];
            o.text = m[4];
            help.options.push_back(o);
        } else if (part == "Options:" && !help.options.empty() && line.rfind("      ", 0) == 0) {
            const std::string more = line.substr(line.find_first_not_of(' '));
            std::string &t = help.options.back().text;
            t += (t.empty() ? "" : " ") + more;
        } else if (part == "Commands:" && std::regex_match(line, m, commandLine)) {
            help.commands.push_back(m[1]);
            help.synopses[m[1]] = m[2];
        }
    }
    return help;
}

// The values an option's text names at its start: "auto, on or off (default auto)" and "1, 1.5
// or 2", or words such as "drop[=FRACTION] crc[=FRACTION] delay=MS echo" ("delay=" where a value
// must follow), up to a part in brackets. Nothing when the text is prose.
std::vector<std::string> valuesOf(const std::string &text)
{
    static const std::regex alternatives(R"(^([^ ,()]+)((?:, [^ ,()]+)*) or ([^ ,().]+)[ .]?.*$)");
    static const std::regex item(R"(, ([^ ,()]+))");
    static const std::regex word(R"(^([a-z]+)(\[=[A-Z]+\]|(=)[A-Z]+)?$)");
    std::vector<std::string> values;
    std::smatch m;
    if (std::regex_match(text, m, alternatives)) {
        values.push_back(m[1]);
        const std::string rest = m[2];
        for (std::sregex_iterator i(rest.begin(), rest.end(), item), end; i != end; ++i)
            values.push_back((*i)[1]);
        values.push_back(m[3]);
        return values;
    }
    // Words alone are prose; words of that list have a value after some of them. A part in
    // brackets after them says what the last does.
    bool takesValues = false;
    std::istringstream words(text);
    for (std::string w; words >> w && w.front() != '(';) {
        if (!std::regex_match(w, m, word))
            return {};
        takesValues = takesValues || m[2].matched;
        values.push_back(m[1].str() + m[3].str());
    }
    return takesValues ? values : std::vector<std::string>();
}

// The commands whose option this is alone: its text speaks for them ("dump: write ...", "apply:
// ... scan: ..."). An option of no command is of every command.
std::vector<std::string> ownersOf(const Option &o, const Help &help)
{
    std::vector<std::string> owners;
    for (const std::string &c : help.commands) {
        if (std::regex_search(o.text, std::regex("(^|\\. )" + c + ": ")))
            owners.push_back(c);
    }
    return owners;
}

// Whether the command's synopsis names the option ("dump [-o FILE] [--force]").
bool inSynopsis(const Option &o, const std::string &synopsis)
{
    for (const std::string &n : o.names) {
        if (std::regex_search(synopsis, std::regex("(^|[ \\[|])" + n + "([ \\]|]|$)")))
            return true;
    }
    return false;
}

std::string joined(const std::vector<std::string> &words, const char *separator = " ")
{
    std::string text;
    for (const std::string &w : words)
        text += (text.empty() ? "" : separator) + w;
    return text;
}

// A case branch: "    pattern) echo 'words' ;;".
std::string branch(const std::string &pattern, const std::vector<std::string> &words,
                   const char *indent = "    ")
{
    return std::string(indent) + pattern + ") echo '" + joined(words) + "' ;;\n";
}

std::string wordsFunction(const std::string &name, const Help &help)
{
    const auto &catalogue = tkv::catalogue::tkv40();
    std::vector<std::string> all, global, readable, writable;
    std::string values, optionValues, commandOptions, keyValues;
    for (const Option &o : help.options) {
        all.insert(all.end(), o.names.begin(), o.names.end());
        const std::string pattern = joined(o.names, "|");
        if (!o.value.empty())
            values += branch(pattern, {o.value}, "        ");
        if (const auto v = o.value.empty() ? std::vector<std::string>() : valuesOf(o.text);
            !v.empty())
            optionValues += branch(pattern, v, "        ");
        if (ownersOf(o, help).empty())
            global.insert(global.end(), o.names.begin(), o.names.end());
    }
    // A command's own: those of it alone, and those its synopsis names.
    for (const std::string &c : help.commands) {
        std::vector<std::string> own;
        for (const Option &o : help.options) {
            const auto owners = ownersOf(o, help);
            if (std::find(owners.begin(), owners.end(), c) != owners.end()
                || inSynopsis(o, help.synopses.at(c)))
                own.insert(own.end(), o.names.begin(), o.names.end());
        }
        commandOptions += branch(c, own, "        ");
    }
    for (const tkv::catalogue::Register &r : catalogue.registers()) {
        if (r.isCommand)
            continue;
        if (r.readable)
            readable.push_back(r.key);
        if (r.writable)
            writable.push_back(r.key);
        std::vector<std::string> names;
        for (const tkv::catalogue::ListEntry &e : r.entries)
            names.push_back(e.name);
        if (!names.empty())
            keyValues += branch(r.key, names, "        ");
    }
    std::vector<std::string> rates;
    for (const int rate : tkv::catalogue::moduleRates())
        rates.push_back(std::to_string(rate));

    std::ostringstream out;
    out << "# The words to offer, from --help and the module catalogue.\n"
        << name << "_words()\n{\n    case $1 in\n"
        << branch("options", all) << branch("global-options", global)
        << branch("commands", help.commands) << branch("readable-keys", readable)
        << branch("writable-keys", writable) << branch("rates", rates)
        << "    value)\n        case $2 in\n"
        << values << "        esac ;;\n"
        << "    option-values)\n        case $2 in\n"
        << optionValues << "        esac ;;\n"
        << "    command-options)\n        case $2 in\n"
        << commandOptions << "        esac ;;\n"
        << "    key-values)\n        case $2 in\n"
        << keyValues << "        esac ;;\n"
        << "    esac\n}\n";
    return out.str();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::cerr << "usage: make_completion NAME PROGRAM OUTPUT TEMPLATE...\n";
        return 2;
    }
    const std::string help = helpOf(argv[2]);
    const Help parsed = parseHelp(help);
    if (parsed.options.empty()) {
        std::cerr << "make_completion: no options in " << argv[2] << " --help\n";
        return 1;
    }
    std::ostringstream completion;
    for (int i = 4; i < argc; ++i) {
        std::ifstream in(argv[i]);
        if (!in) {
            std::cerr << "make_completion: cannot read " << argv[i] << '\n';
            return 1;
        }
        completion << '\n' << in.rdbuf();
    }
    std::ofstream out(argv[3]);
    std::string program = argv[2];
    program = program.substr(program.rfind('/') + 1);
    out << "# bash completion for " << program << ", made at build from its --help.\n\n"
        << wordsFunction(argv[1], parsed) << completion.str();
    return out.flush() ? 0 : 1;
}
