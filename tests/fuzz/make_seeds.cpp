// Writes small seed files for the LAS, PCD and PTS fuzzers into DIR/las, DIR/pcd and DIR/pts:
// every point format and encoding, so the fuzzers start from files that read.
#include "writers.hpp"

#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    sample_cloud cloud;
    cloud.attributes = {true, true, true};
    for (int i = 0; i < 6; ++i) {
        sample_point p;
        p.x = i * 1.5;
        p.y = -i;
        p.z = i * 0.25;
        p.rgb = 0x102030u * std::uint32_t(i);
        p.intensity = float(i * 10);
        p.classification = std::uint8_t(i);
        cloud.points.push_back(p);
    }
    const auto write = [&](const std::string &name, const std::string &bytes) {
        std::filesystem::create_directories(dir / name.substr(0, 3));
        std::ofstream(dir / name.substr(0, 3) / name, std::ios::binary) << bytes;
    };
    for (int format = 0; format <= 10; ++format) {
        las_options o;
        o.minor = format >= 6 ? 4 : format >= 4 ? 3 : format % 3;
        o.format = format;
        o.with_vlr = format % 2 == 0;
        o.extra_bytes = format % 3;
        write("las-" + std::to_string(format) + ".las", write_las(cloud, o));
    }
    for (const char *encoding : {"ascii", "binary", "binary_compressed"}) {
        write(std::string("pcd-") + encoding + ".pcd", write_pcd(cloud, encoding));
    }
    write("pts-colour.pts", write_pts(cloud));
    cloud.attributes.rgb = false;
    write("pts-plain.pts", write_pts(cloud));
    return 0;
}
