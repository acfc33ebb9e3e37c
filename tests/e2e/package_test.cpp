// The Debian package as an operator gets it: built from this build tree with
// CPack, unpacked into a scratch root, its programs run from there; its
// service files checked with systemd's own tools where they exist. And the
// install rules staged under DESTDIR.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "support/server_process.h"

namespace
{

namespace fs = std::filesystem;

const char *const kPrograms[] = {"korvath-server", "korvath-master", "korvath-client",
                                 "korvath-bots",   "korvath-keygen", "korvath-mapc",
                                 "korvath-asm",    "korvath-disasm", "korvath-lossproxy"};

bool Have(const std::string &command)
{
    return RunCommand("command -v " + command + " >/dev/null").exit_code == 0;
}

std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The prefix the build installs to, as the unit names it: the install rules'
// own record in the CMake cache.
std::string InstallPrefix()
{
    const std::string cache = ReadFile(fs::path(KORVATH_BINARY_DIR) / "CMakeCache.txt");
    const std::string key = "\nCMAKE_INSTALL_PREFIX:PATH=";
    const size_t at = cache.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return cache.substr(start, cache.find('\n', start) - start);
}

// The package built into `scratch` and unpacked under scratch/root.
struct package_t {
    std::string scratch, deb, prefix;
    std::string Root() const { return scratch + "/root"; }
    std::string Installed(const std::string &relative) const
    {
        return Root() + prefix + "/" + relative;
    }
};

void CheckControl(const package_t &p)
{
    CommandRun fields = RunCommand("dpkg-deb -f " + p.deb + " Package Version Depends");
    ASSERT_EQ(fields.exit_code, 0) << fields.output;
    EXPECT_NE(fields.output.find("Package: korvath-server\n"), std::string::npos) << fields.output;
    EXPECT_NE(fields.output.find("Version: 2.40\n"), std::string::npos) << fields.output;
    for (const char *dependency : {"libgcrypt20", "libstdc++6", "libc6", "systemd | adduser"})
        EXPECT_NE(fields.output.find(dependency), std::string::npos) << fields.output;

    // The user is created when the package is configured.
    const std::string control = p.scratch + "/control";
    ASSERT_EQ(RunCommand("dpkg-deb -e " + p.deb + " " + control).exit_code, 0);
    const std::string postinst = ReadFile(control + "/postinst");
    const std::string sysusers = p.prefix + "/lib/sysusers.d/korvath-server.conf";
    EXPECT_NE(postinst.find("systemd-sysusers " + sysusers + "\n"), std::string::npos) << postinst;
    EXPECT_EQ(
        RunCommand("sh -n " + control + "/postinst && sh -n " + control + "/postrm").exit_code, 0);
    ASSERT_TRUE(fs::exists(p.Root() + sysusers));
    if (!Have("systemd-sysusers")) return;
    const std::string system_root = MakeTempDirectory("sysusers");
    CommandRun users =
        RunCommand("systemd-sysusers --dry-run --root=" + system_root + " " + p.Root() + sysusers);
    fs::remove_all(system_root);
    EXPECT_EQ(users.exit_code, 0) << users.output;
    EXPECT_NE(users.output.find("Creating user 'korvath'"), std::string::npos) << users.output;
}

void CheckServe(const package_t &p)
{
    for (const char *program : kPrograms)
        EXPECT_EQ(access(p.Installed("bin/" + std::string(program)).c_str(), X_OK), 0) << program;
    for (const char *doc : {"README.md", "README.tools.md", "examples/logrotate"})
        EXPECT_TRUE(fs::exists(p.Installed("share/doc/korvath-server/" + std::string(doc)))) << doc;

    const std::string server = p.Installed("bin/korvath-server");
    CommandRun version = RunCommand(server + " --version");
    EXPECT_EQ(version.exit_code, 0) << version.output;
    EXPECT_EQ(version.output.rfind("korvath-server 2.40 (Build ", 0), 0u) << version.output;

    // A short serve from a copy of the installed demo tree, asked by the installed client.
    const std::string base = MakeTempDirectory("package-game");
    fs::copy(p.Installed("share/korvath-server/game"), base, fs::copy_options::recursive);
    const std::string port = std::to_string(FreeLoopbackPort());
    ServerProcess process;
    ASSERT_TRUE(process.StartProgram(server, {"-basedir", base, "-port", port}));
    ASSERT_TRUE(process.WaitFor("======== Korvath Initialized ========")) << process.Output();
    CommandRun status = RunCommand(p.Installed("bin/korvath-client") + " status 127.0.0.1:" + port);
    EXPECT_EQ(status.exit_code, 0) << status.output;
    EXPECT_NE(status.output.find("\"map\" \"start\"\n"), std::string::npos) << status.output;
    process.Send("quit\n");
    ASSERT_TRUE(process.WaitExit()) << process.Output();
    EXPECT_EQ(process.ExitCode(), 0) << process.Output();
    fs::remove_all(base);
}

// The unit names the installed server; moved to where the scratch root holds
// it, as systemd would load it for port 27500, it passes verification and its
// sandboxing rates 2.5 or lower.
void CheckUnit(const package_t &p)
{
    const std::string unit = ReadFile(p.Installed("lib/systemd/system/korvath-server@.service"));
    EXPECT_NE(unit.find("ExecStart=" + p.prefix +
                        "/bin/korvath-server -basedir /var/lib/korvath/%i -port %i\n"),
              std::string::npos)
        << unit;
    for (const char *line :
         {"Type=notify\n", "User=korvath\n", "ExecReload=/bin/kill -HUP $MAINPID\n", "UMask=0027\n",
          "StartLimitBurst=5\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    if (!Have("systemd-analyze")) return;
    const std::string instance = p.scratch + "/korvath-server@27500.service";
    std::string moved = unit;
    const std::string exec = "ExecStart=" + p.prefix + "/bin/korvath-server";
    const size_t at = moved.find(exec);
    ASSERT_NE(at, std::string::npos) << unit;
    moved.replace(at, exec.size(), "ExecStart=" + p.Installed("bin/korvath-server"));
    std::ofstream(instance) << moved;
    CommandRun verify = RunCommand("systemd-analyze verify " + instance);
    EXPECT_EQ(verify.exit_code, 0) << verify.output;
    EXPECT_EQ(verify.output, "") << "no warnings";

    // --offline: this machine may run no service manager.
    CommandRun security =
        RunCommand("systemd-analyze security --offline=yes --threshold=25 " + instance);
    EXPECT_EQ(security.exit_code, 0) << security.output;
    const size_t line = security.output.find("Overall exposure level for ");
    ASSERT_NE(line, std::string::npos) << security.output;
    const size_t figure = security.output.find(": ", line);
    ASSERT_NE(figure, std::string::npos) << security.output;
    EXPECT_LE(std::stod(security.output.substr(figure + 2)), 2.5) << security.output;
}

// One package for the checks (each test is a process of its own, and the
// package is built once): uncompressed, since the test build's programs carry
// the sanitizers and are large.
TEST(Package, BuiltUnpackedAndRunAsAnOperatorWould)
{
    if (!Have("cpack") || !Have("dpkg-deb")) GTEST_SKIP() << "cpack or dpkg-deb is not installed";
    package_t p;
    p.prefix = InstallPrefix();
    ASSERT_FALSE(p.prefix.empty());
    p.scratch = MakeTempDirectory("package");
    CommandRun build = RunCommand("cpack -G DEB -B " + p.scratch + "/out --config " +
                                  std::string(KORVATH_BINARY_DIR) +
                                  "/CPackConfig.cmake -D CPACK_DEBIAN_COMPRESSION_TYPE=none");
    for (const fs::directory_entry &entry : fs::directory_iterator(p.scratch + "/out"))
        if (entry.path().extension() == ".deb") p.deb = entry.path().string();
    ASSERT_FALSE(p.deb.empty()) << build.output;
    CommandRun unpacked = RunCommand("dpkg-deb -x " + p.deb + " " + p.Root());
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.output;
    {
        SCOPED_TRACE("control fields and the user");
        CheckControl(p);
    }
    {
        SCOPED_TRACE("the installed programs");
        CheckServe(p);
    }
    {
        SCOPED_TRACE("the service unit");
        CheckUnit(p);
    }
    fs::remove_all(p.scratch);
}

TEST(Install, StagedUnderDestdirWithEveryProgramAndTheServiceFiles)
{
    const std::string prefix = InstallPrefix();
    ASSERT_FALSE(prefix.empty());
    const std::string stage = MakeTempDirectory("stage");
    CommandRun install =
        RunCommand("DESTDIR=" + stage + " cmake --install " + std::string(KORVATH_BINARY_DIR));
    ASSERT_EQ(install.exit_code, 0) << install.output;
    const std::string root = stage + prefix;
    for (const char *program : kPrograms)
        EXPECT_EQ(access((root + "/bin/" + program).c_str(), X_OK), 0) << program;
    for (const char *file :
         {"lib/systemd/system/korvath-server@.service", "lib/sysusers.d/korvath-server.conf",
          "share/doc/korvath-server/README.md", "share/korvath-server/game/mp/maps/start.bsp",
          "share/korvath-server/game/mp/mpprogs.dat", "share/korvath-server/game/mp/server.cfg"})
        EXPECT_TRUE(fs::exists(root + "/" + file)) << file;
    // Nothing lands outside the prefix.
    for (const fs::directory_entry &entry : fs::directory_iterator(stage))
        EXPECT_EQ("/" + entry.path().filename().string(), prefix.substr(0, prefix.find('/', 1)));
    fs::remove_all(stage);
}

} // namespace
