// signcode: makes the scanned text of a sign-in code, and reads export files.
//   signcode make NAME CARD_TYPE ID_CARD DEVICE_ID TENANT PHONE USER_ID [TIME]
//   signcode read FILE
// TIME is seconds since 1970 (default: now). The code alphabet comes from the
// settings file beside the program, or from --alphabet=TEXT before the verb.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "base/path.h"
#include "core/services/station/aes.h"
#include "core/services/station/sign_code.h"
#include "core/services/station/settings.h"
#include "platform/process.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: signcode [--alphabet=TEXT] make NAME CARD_TYPE ID_CARD DEVICE_ID TENANT PHONE USER_ID [TIME]\n"
                 "       signcode read FILE\n");
    return 2;
}

// Needs at least seven fields, which main's count check ensures. Each of the seven is followed by
// a bar and the time comes last: a to g with time 5 give "a|b|c|d|e|f|g|5".
int make(const std::vector<std::string>& fields, const std::string& alphabet) {
    std::string record;
    for (size_t i = 0; i < 7; ++i) record += fields[i] + "|";
    record += fields.size() > 7 ? fields[7] : std::to_string(std::time(nullptr));
    auto [code, err] = core::EncodeCode(record, alphabet);
    if (err) {
        std::fprintf(stderr, "signcode: %s\n", err.text().c_str());
        return 1;
    }
    std::cout << code << "\n";
    return 0;
}

int read(const std::string& path) {
    std::ifstream in(base::fsPath(path), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading to the end sets eof, which is the normal outcome; a file that did not open has
    // failed without eof.
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "signcode: cannot read %s\n", path.c_str());
        return 1;
    }
    // The layout is a 16-byte key, then at least one whole 16-byte block. 48 bytes pass as key and
    // two blocks; 40 leave 24 after the key and are refused.
    if (bytes.size() < 32 || (bytes.size() - 16) % 16) {
        std::fprintf(stderr, "signcode: %s is no export file\n", path.c_str());
        return 1;
    }
    auto [block, err] = core::BlockCipher::make(bytes.substr(0, 16));
    if (err) {
        std::fprintf(stderr, "signcode: %s\n", err.text().c_str());
        return 1;
    }
    auto [plain, perr] = core::NewECBDecrypter(block).CryptBlocks(bytes.substr(16));
    if (perr) {
        std::fprintf(stderr, "signcode: %s: %s\n", path.c_str(), perr.text().c_str());
        return 1;
    }
    std::cout << plain << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = platform::arguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    std::string alphabet;
    // The option counts only as the first argument, and 11 is the length of its prefix. Removing
    // it puts the verb at index 0.
    if (!args.empty() && args[0].rfind("--alphabet=", 0) == 0) {
        alphabet = args[0].substr(11);
        args.erase(args.begin());
    }
    if (args.empty()) return usage();
    if (args[0] == "make" && (args.size() == 8 || args.size() == 9)) {
        // An option with nothing after the equals sign also falls back to the settings. The read
        // verb never asks for them.
        if (alphabet.empty()) alphabet = core::settings().codeAlphabet;
        return make({args.begin() + 1, args.end()}, alphabet);
    }
    if (args[0] == "read" && args.size() == 2) return read(args[1]);
    return usage();
}
