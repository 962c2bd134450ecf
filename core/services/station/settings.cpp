/*
 * Loads the station's settings over built-in defaults, so that each field has a value whatever the
 * file holds. The password opens the station's database, and the alphabet decodes scanned codes.
 */
#include "core/services/station/settings.h"

#include <fstream>
#include <iterator>

#include "base/path.h"
#include "core/log/logger.h"
#include "core/services/station/sign_code.h"
#include "jdoc/container.h"
#include "platform/paths.h"

namespace core {

Settings readSettings(const std::string& path) {
    Settings s{"brickHollow", std::string(defaultCodeAlphabet)};
    std::ifstream in(base::fsPath(path), std::ios::binary);
    // A file that cannot be opened gives the defaults without a log entry.
    if (!in) return s;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto [doc, err] = jdoc::ParseJSON(text);
    if (err || !doc.IsMap()) {
        logger::log.Errorf("settings {} are broken, using the defaults: {}", path, err ? err.text() : "not an object");
        return s;
    }
    // Each key is judged alone: an absent one is silent, a bad one is logged, and neither affects
    // the other key.
    if (doc.Exists({"signDbPassword"})) {
        auto [pwd, perr] = doc.GetString({"signDbPassword"});
        if (perr || pwd.empty())
            logger::log.Errorf("settings {}: signDbPassword must be a text that is not empty", path);
        else
            s.signDbPassword = pwd;
    }
    if (doc.Exists({"codeAlphabet"})) {
        auto [alphabet, aerr] = doc.GetString({"codeAlphabet"});
        if (aerr || !isCodeAlphabet(alphabet))
            logger::log.Errorf("settings {}: codeAlphabet must hold the 64 Base64 characters and \"=\" once each", path);
        else
            s.codeAlphabet = alphabet;
    }
    return s;
}

const Settings& settings() {
    // The static is initialised once even under concurrent first calls; later edits to the file
    // need a restart.
    static const Settings s = readSettings(platform::programDir() + "/settings.json");
    return s;
}

}  // namespace core
