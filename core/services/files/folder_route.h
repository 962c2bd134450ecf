#pragma once
#include <filesystem>
#include <string>

#include "core/services/files/file_server.h"

// The folder route: the files of a folder chosen by the shell, under "/". Each
// request opens its files through the route's DirFS, which holds only the
// folder's path: any request task may use it.

// A real folder as a file system. Only what resolves, links followed, to a
// place inside the folder is served; anything else does not exist.
class DirFS : public FileSystem {
public:
    explicit DirFS(std::filesystem::path root) : root_(std::move(root)) {}
    Result<std::unique_ptr<File>> open(const std::string& name) override;

private:
    std::filesystem::path root_;
};

// Adds the prefix route "/" over the folder.
void RegisterHttpDirService(const std::string& folder);
