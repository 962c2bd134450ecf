#pragma once
// The databases that services of the core keep for themselves. They are not
// pages' databases: /db refuses to open, query, exec or delete them whatever
// the password. A service that keeps one adds its name here, so that the
// refusal holds whichever services a process runs.
#include <string_view>

namespace core {

// The offline sign-in station's meetings and sign-ins.
inline constexpr std::string_view stationDatabase = "brickHollow";

inline constexpr std::string_view ownDatabases[] = {stationDatabase};

// Whether name is one of them; case-blind, as the file systems of some
// systems are.
bool isOwnDatabase(std::string_view name);

}  // namespace core
