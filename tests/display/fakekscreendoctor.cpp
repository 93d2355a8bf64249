// A stand-in for KDE's kscreen-doctor, for the tests of Gamvex's KDE Plasma
// support (no KWin runs here). It records every argument vector it is given
// and keeps the outputs in a state file, so that a setting shows in the next
// listing. It parses settings as kscreen-doctor does (cut at every dot; an
// ICC profile path is the rest joined with dots again; an output found by
// name or number) and lists outputs as it does, colours included.
//
// Environment:
//   FAKE_KSCREEN_STATE      the outputs, one a line: id TAB name TAB capable
//                           (0/1) TAB source TAB profile path
//   FAKE_KSCREEN_LOG        each run appends "<count>\n" then "<length>:<bytes>\n"
//                           per argument
//   FAKE_KSCREEN_VERSION    5, 6.0, 6.1 (the profile path also sets the source)
//                           or 6.7 (it does not; the listing has UUIDs and HDR
//                           profile lines)
//   FAKE_KSCREEN_BEHAVIOUR  empty; "fail" or "hang" on every run; "garbage"
//                           (a listing of broken lines); "fail-set",
//                           "hang-set" or "ignore-set" (KWin refuses: said on
//                           standard output, exit status 0) or "drop-set" (exit
//                           status 0, nothing said, nothing changed) on
//                           settings only
//
// As KWin, it takes one configuration at a time, and a listing never sees
// one half written: runs at once stay apart.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct Output {
    std::string id, name;
    bool capable = true;
    std::string source;  // sRGB, ICC, EDID
    std::string profile;
};

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::vector<Output> readState(const std::string &file)
{
    std::vector<Output> outputs;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (int k = 0; k < 4; ++k) {
            const std::size_t tab = line.find('\t', start);
            if (tab == std::string::npos)
                break;
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        if (fields.size() != 4)
            continue;
        outputs.push_back({fields[0], fields[1], fields[2] == "1", fields[3], line.substr(start)});
    }
    return outputs;
}

void writeState(const std::string &file, const std::vector<Output> &outputs)
{
    const std::string staging = file + ".new." + std::to_string(::getpid());
    {
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        for (const Output &o : outputs)
            out << o.id << '\t' << o.name << '\t' << (o.capable ? "1" : "0") << '\t' << o.source << '\t'
                << o.profile << '\n';
    }
    std::rename(staging.c_str(), file.c_str());
}

void record(int argc, char **argv)
{
    const std::string log = env("FAKE_KSCREEN_LOG");
    if (log.empty())
        return;
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << (argc - 1) << '\n';
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        out << argument.size() << ':' << argument << '\n';
    }
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

const char *const green = "\033[01;32m", *const yellow = "\033[01;33m", *const blue = "\033[01;34m",
                  *const reset = "\033[0;0m";

void list(const std::vector<Output> &outputs, const std::string &version)
{
    for (const Output &o : outputs) {
        std::cout << green << "Output: " << reset << o.id << ' ' << o.name;
        if (version == "6.7")
            std::cout << " e1b9f2a4-" << o.id << "-4c6e-9d35-6f0c2a7b8e11";
        std::cout << '\n';
        std::cout << '\t' << green << "enabled" << reset << '\n';
        std::cout << '\t' << green << "connected" << reset << '\n';
        std::cout << '\t' << blue << "Modes: " << reset << " 1:1920x1080@60*! \n";
        std::cout << yellow << "\tGeometry: " << reset << "0,0 1920x1080\n";
        if (version == "5")
            continue;
        std::cout << yellow << "\tHDR: ";
        if (version == "6.7") {
            std::cout << reset << "enabled\n";
            std::cout << yellow << "\t\tHDR color profile source: " << reset << "ICC\n";
            std::cout << yellow << "\t\tHDR ICC profile: " << reset << "/usr/share/color/icc/hdr.icc\n";
        } else {
            std::cout << reset << "incapable\n";
        }
        std::cout << yellow << "\tICC profile: " << reset
                  << (!o.capable ? "incapable" : o.profile.empty() ? "none" : o.profile.c_str()) << '\n';
        if (version != "6.0")
            std::cout << yellow << "\tColor profile source: " << reset << (o.capable ? o.source : "incapable")
                      << '\n';
    }
}

Output *findOutput(std::vector<Output> &outputs, const std::string &query)
{
    for (Output &o : outputs)
        if (o.name == query)
            return &o;
    for (Output &o : outputs)
        if (o.id == query)
            return &o;
    return nullptr;
}

int set(std::vector<Output> &outputs, const std::vector<std::string> &settings, const std::string &version)
{
    for (const std::string &setting : settings) {
        const std::vector<std::string> ops = split(setting, '.');
        if (ops.size() <= 2 || ops[0] != "output")
            continue;
        Output *output = findOutput(outputs, ops[1]);
        if (!output) {
            std::cerr << "Output with name or uuid " << ops[1] << " not found.\n";
            return 3;
        }
        const std::string &subcommand = ops[2];
        if (ops.size() >= 4 && subcommand == "iccprofile" && version != "5") {
            std::string path = ops[3];
            for (std::size_t i = 4; i < ops.size(); ++i)
                path += "." + ops[i];
            output->profile = path;
            if (version == "6.1")
                output->source = path.empty() ? "sRGB" : "ICC";
        } else if (ops.size() >= 4 && subcommand == "colorProfileSource" && version != "5" && version != "6.0") {
            if (ops[3] != "sRGB" && ops[3] != "ICC" && ops[3] != "EDID") {
                std::cerr << "kscreen.doctor: Wrong input: only allowed values for colorProfileSource are "
                             "\"sRGB\", \"ICC\" and \"EDID\"\n";
                return 9;
            }
            output->source = ops[3];
        } else {
            std::cerr << "Unable to parse arguments: " << setting << '\n';
            return 2;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    record(argc, argv);
    const std::string behaviour = env("FAKE_KSCREEN_BEHAVIOUR");
    const std::string version = env("FAKE_KSCREEN_VERSION");
    const std::string stateFile = env("FAKE_KSCREEN_STATE");
    const bool listing = argc == 2 && std::string(argv[1]) == "-o";

    if (behaviour == "hang" || (behaviour == "hang-set" && !listing))
        for (;;)
            ::pause();
    if (behaviour == "fail" || (behaviour == "fail-set" && !listing)) {
        std::cerr << "kscreen.doctor: Invalid config.\n";
        return 1;
    }

    if (behaviour == "garbage" && listing) {
        std::cout << "Output:\nOutput: 1\n\tICC profile: /x.icc\n\033[01;33m\tColor profile source: \033[";
        return 0;
    }
    // Held until the run ends.
    const int configuration = ::open((stateFile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (!listing && configuration >= 0)
        ::flock(configuration, LOCK_EX);
    std::vector<Output> outputs = readState(stateFile);
    if (listing) {
        list(outputs, version);
        return 0;
    }
    std::vector<std::string> settings(argv + 1, argv + argc);
    if (behaviour == "ignore-set") {
        std::cout << "applying config failed! the output configuration was rejected\n";
        return 0;
    }
    if (behaviour == "drop-set")
        return 0;
    const int status = set(outputs, settings, version);
    if (status == 0)
        writeState(stateFile, outputs);
    return status;
}
