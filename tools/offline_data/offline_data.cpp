// Build-time generator of the embedded store: gzips each file and writes a C++
// source that holds the compressed bytes with each file's name, size and time.
//
//   offline_data OUT.cpp [NAME SOURCE TIME]...
//
// TIME is seconds since 1970 (UTC), or "mtime" for the source's own
// modification time, so that an edited file is refetched by browsers.
// A SOURCE that does not exist is left out of the store.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;
    std::string gz;
    std::size_t size;
    long long modTime;
};

std::string gzip(const std::string& data) {
    z_stream zs{};
    // 15 + 16: a gzip wrapper rather than a zlib one
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

long long fileTime(const fs::path& p) {
    auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(p));
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

std::string cString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string render(const std::vector<Entry>& entries) {
    std::ostringstream o;
    o << "// Generated at build time by offline_data; do not edit.\n"
         "#include \"core/services/files/offline_data.h\"\n\nnamespace {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        o << "const unsigned char d" << i << "[] = {";
        const std::string& gz = entries[i].gz;
        for (std::size_t j = 0; j < gz.size(); ++j) {
            if (j % 24 == 0) o << "\n";
            o << static_cast<unsigned>(static_cast<unsigned char>(gz[j])) << ',';
        }
        o << "\n};\n";
    }
    if (!entries.empty()) {
        o << "const EmbeddedFile files[] = {\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            o << "    {" << cString(e.name) << ", {d" << i << ", sizeof d" << i << "}, " << e.size << ", "
              << e.modTime << "},\n";
        }
        o << "};\n";
    }
    o << "}  // namespace\n\nstd::span<const EmbeddedFile> offlineData() { return "
      << (entries.empty() ? "{}" : "files") << "; }\n";
    return o.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc - 2) % 3 != 0) {
        std::cerr << "usage: offline_data OUT.cpp [NAME SOURCE TIME]...\n";
        return 2;
    }
    try {
        std::vector<Entry> entries;
        std::set<std::string> names;
        for (int i = 2; i < argc; i += 3) {
            std::string name = argv[i];
            fs::path source = argv[i + 1];
            std::string time = argv[i + 2];
            if (!fs::is_regular_file(source)) {
                std::cout << "offline_data: " << source.string() << " is absent, left out\n";
                continue;
            }
            if (!names.insert(name).second) {
                std::cerr << "offline_data: " << name << " is given twice\n";
                return 1;
            }
            std::ifstream in(source, std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + source.string());
            long long modTime = time == "mtime" ? fileTime(source) : std::stoll(time);
            entries.push_back({name, gzip(data), data.size(), modTime});
        }
        fs::path out = argv[1];
        fs::path tmp = out;
        tmp += ".tmp";
        {
            std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
            o << render(entries);
            if (!o.flush()) throw std::runtime_error("cannot write " + tmp.string());
        }
        fs::rename(tmp, out);
    } catch (const std::exception& e) {
        std::cerr << "offline_data: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
