/*
 * Decides whether an update is to be installed, and ends in either an accepted Update or nothing.
 * Each stage depends on the one before: settings give the address, the document is fetched and its
 * signature checked, and only then is it parsed and compared with the installed version. Failures
 * are noted through diag; a few also show a box, while the rest end silently for the user.
 */
#include "updater/check.h"

#include <fmt/format.h>

#include "jdoc/container.h"
#include "updater/diag.h"
#include "platform/message_box.h"
#include "updater/http.h"
#include "updater/package_check.h"
#include "updater/version_file.h"

namespace updater {

namespace {

using platform::BoxAnswer;
using platform::BoxButtons;
using platform::BoxIcon;

// Every box of the check is noted in the diagnostics.
BoxAnswer showBox(const std::string& title, const std::string& text, BoxIcon icon,
                     BoxButtons buttons = BoxButtons::Ok, bool onTop = false) {
    diag("message box: {}", title);
    return platform::messageBox(text, title, icon, buttons, onTop);
}

}  // namespace

std::optional<Update> checkUpdate(const std::string& root, const std::string& publicKey) {
    auto [settings, serr] = readSettings(root);
    if (serr) {
        diag("read settings error {}", serr.text());
        showBox("程序损坏", "程序组件损坏,请重新安装系统!", BoxIcon::Error);
        return std::nullopt;
    }

    if (settings.versionURL.empty()) {
        diag("updates are off: the settings name no update address");
        return std::nullopt;
    }

    // An oversized reply carries an error as well, so tooLarge is tested before err to give it its
    // own message.
    Reply reply = httpGet(settings.versionURL, kMaxVersionDocument);
    if (reply.tooLarge) {
        diag("version document larger than {} bytes", kMaxVersionDocument);
        showBox("错误", "更新服务器的版本信息过大,已放弃更新.", BoxIcon::Error, BoxButtons::Ok, true);
        return std::nullopt;
    }
    // A box appears only for a timeout without any response; a refused connection, for example,
    // just leaves the diagnostic line.
    if (reply.err) {
        diag("get version error {}", reply.err.text());
        // a body cut off after the headers is a failed read: no box
        if (reply.timedOut && !reply.responded)
            showBox("错误", "无法连接更新服务器.请稍后重试", BoxIcon::Error, BoxButtons::Ok, true);
        return std::nullopt;
    }
    // only the maker's document is believed: it binds the version to its package
    Reply sig = httpGet(settings.versionURL + ".sig", kMaxSignature);
    // The signature is checked over the body exactly as received, so parsing must come later. A
    // failed fetch of the signature counts as a refusal.
    Error sigErr = sig.err ? Error::make("signature: " + sig.err.text()) : verifyBytes(reply.body, sig.body, publicKey);
    if (sigErr) {
        diag("version document refused: {}", sigErr.text());
        return std::nullopt;
    }
    auto [doc, perr] = jdoc::ParseJSON(reply.body);
    if (perr) {
        diag("version document error {}", perr.text());
        return std::nullopt;
    }
    auto [newest, verr] = doc.GetInt({"version"});
    auto [url, uerr] = doc.GetString({"url"});
    auto [desc, derr] = doc.GetString({"desc"});
    if (verr || uerr || derr) {
        diag("version document error {}", (verr ? verr : uerr ? uerr : derr).text());
        return std::nullopt;
    }

    auto [installed, ierr] = installedVersion(root);
    if (ierr) {
        diag("read version error {}", ierr.text());
        return std::nullopt;
    }
    // Equal versions count as current, and an older offer is ignored: with 12 installed, 12 and 11
    // end here and 13 goes on to the question.
    if (installed >= newest) return std::nullopt;

    std::string question = fmt::format(
        "程序更新:\n有新版本程序<版本v {}>,当前版本<v {}>.\n\n{}\n\n\t\t\t是否更新? \n ", newest, installed, desc);
    if (showBox("程序更新", question, BoxIcon::Question, BoxButtons::OkCancel, true) != BoxAnswer::Ok)
        return std::nullopt;
    return Update{settings, url, newest};
}

}  // namespace updater
