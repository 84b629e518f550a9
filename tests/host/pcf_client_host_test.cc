// The PCF client as a host program uses it: linked to libtavi.so and
// compiled against the public header alone (no internal header, no static
// archive), under a temporary root of its own.
#include <ftw.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tavi/pcf_client.h"

namespace {

// Serves as the file name's first part, the payload's velmoCode and the sub-domain passed to the
// client, so the three have to stay the same text.
const std::string kGuid = "{AAAAAAAA-1111-2222-3333-444444444444}";

// Callback for nftw in TearDown. It returns 0 even when the removal fails, because any other value
// would stop the walk and leave the rest of the tree behind.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

class PcfClientHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to "/tmp". mkdtemp then overwrites the six X characters
    // in place, which is why it gets the string's own buffer.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tavi-host-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root = templ;
    ::setenv("KVX_PLATFORM_ROOT", root.c_str(), 1);
    folder = root + "/Library/Application Support/Velmo/PCF";
    // Parents come before children, since mkdir makes one level at a time.
    for (const char* part : {"/Library", "/Library/Application Support",
                                    "/Library/Application Support/Velmo",
                                    "/Library/Application Support/Velmo/PCF"}) {
      ::mkdir((root + part).c_str(), 0755);
    }
    struct stat status {};
    ::stat(root.c_str(), &status);
    // The name ends in the root's device and inode numbers. They are read here, while the root
    // exists, and kept for the unlink in TearDown.
    semaphoreName = "/PcfClientSemaphore." + std::to_string(status.st_dev) + "." +
                    std::to_string(status.st_ino);
  }
  // FTW_DEPTH hands over a folder's contents before the folder, so each folder is empty when it is
  // removed. FTW_PHYS keeps the walk from following links out of the root.
  void TearDown() override {
    ::sem_unlink(semaphoreName.c_str());
    ::unsetenv("KVX_PLATFORM_ROOT");
    ::nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  std::string root;
  std::string folder;
  std::string semaphoreName;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(PcfClientHostTest, ReadChangeCommitAndList) {
  const std::string path = folder + "/" + kGuid + ".LC1.xml";
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>"
                         "<Payload velmoCode=\"" << kGuid << "\">"
                         "<Data key=\"LicensingCode\">LC1</Data><Data key=\"k\">v</Data>"
                         "</Payload></Configuration>";
  PCFClientSession* session = nullptr;
  ASSERT_EQ(PCFClientOpenSession(&session), 0);
  char value[16] = {};
  EXPECT_EQ(PCFClientGetValueForKeyInSubDomain(session, value, sizeof value, "k", kGuid.c_str()), 0);
  EXPECT_STREQ(value, "v");
  // The ampersand makes the value need escaping: the file must hold "a&amp;b" after the close.
  EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(session, "a&b", "k", kGuid.c_str()), 0);
  // The old entry must be gone after the call, which shows that the list is replaced and not
  // appended to.
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(PCFClientAllSubDomains(session, &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{kGuid});
  std::vector<std::string> keys;
  EXPECT_EQ(PCFClientAllKeysInSubDomain(session, &keys, kGuid.c_str()), 0);
  EXPECT_EQ(keys, (std::vector<std::string>{"LicensingCode", "k"}));
  EXPECT_EQ(PCFClientUsingFile(session), 255);
  // No commit call comes before this, so closing with 1 is what brings the new value into the
  // file.
  EXPECT_EQ(PCFClientCloseSession(session, 1), 0);
  // The whole file is compared: the input had its elements on one line, and the rewritten one has
  // them indented with tabs.
  EXPECT_EQ(ReadText(path),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>\n"
            "\t<Payload velmoCode=\"" + kGuid + "\">\n"
            "\t\t<Data key=\"LicensingCode\">LC1</Data>\n"
            "\t\t<Data key=\"k\">a&amp;b</Data>\n"
            "\t</Payload>\n</Configuration>");
  EXPECT_EQ(PCFClientCommitSession(nullptr), 4);
}

// A host's text that no configuration file can hold is refused and leaves
// the file as it was (before, it was committed with 0 and the payload's file
// no longer loaded); a CR, tab or LF in a key or value comes back exactly
// from the committed file.
TEST_F(PcfClientHostTest, TextsAreRefusedOrComeBackExactly) {
  const std::string path = folder + "/" + kGuid + ".LC1.xml";
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>"
                         "<Payload velmoCode=\"" << kGuid << "\">"
                         "<Data key=\"LicensingCode\">LC1</Data></Payload></Configuration>";
  const std::string before = ReadText(path);
  PCFClientSession* session = nullptr;
  ASSERT_EQ(PCFClientOpenSession(&session), 0);
  for (const char* bad : {"abc\xC3", "caf\xE9", "\x01", "\xEF\xBF\xBF"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(session, bad, "k", kGuid.c_str()), 4);
    EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(session, "v", bad, kGuid.c_str()), 4);
    EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(session, "v", "k", bad), 4);
  }
  EXPECT_EQ(PCFClientCloseSession(session, 1), 0);
  EXPECT_EQ(ReadText(path), before);

  ASSERT_EQ(PCFClientOpenSession(&session), 0);
  EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(session, "a\r\nb\rc\td\n", "k\te\ry\n",
                                               kGuid.c_str()),
            0);
  EXPECT_EQ(PCFClientCloseSession(session, 1), 0);
  ASSERT_EQ(PCFClientOpenSession(&session), 0);
  char value[32] = {};
  EXPECT_EQ(PCFClientGetValueForKeyInSubDomain(session, value, sizeof value, "k\te\ry\n",
                                               kGuid.c_str()),
            0);
  EXPECT_STREQ(value, "a\r\nb\rc\td\n");
  EXPECT_EQ(PCFClientGetValueForKeyInSubDomain(session, value, sizeof value, "LicensingCode",
                                               kGuid.c_str()),
            0);
  EXPECT_STREQ(value, "LC1");
  EXPECT_EQ(PCFClientCloseSession(session, 0), 0);
}

// Runs `body` in a forked process and answers its exit code (-1 when it did
// not exit).
template <typename Body>
int InChildProcess(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// This process read the file before another one committed K1 to it; its own
// commit of K2 must not put the file back as it read it.
TEST_F(PcfClientHostTest, ACommitKeepsWhatAnotherProcessCommittedMeanwhile) {
  const std::string path = folder + "/" + kGuid + ".LC1.xml";
  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>";
  const std::string payload = "<Payload velmoCode=\"" + kGuid + "\">";
  std::ofstream(path) << head + payload +
                             "<Data key=\"LicensingCode\">LC1</Data></Payload></Configuration>";
  PCFClientSession* session = nullptr;
  ASSERT_EQ(PCFClientOpenSession(&session), 0);
  char value[16] = {};
  ASSERT_EQ(PCFClientGetValueForKeyInSubDomain(session, value, sizeof value, "LicensingCode",
                                               kGuid.c_str()),
            0);

  EXPECT_EQ(InChildProcess([] {
              PCFClientSession* other = nullptr;
              int status = PCFClientOpenSession(&other);
              status |= PCFClientSetValueForKeyInSubDomain(other, "1", "K1", kGuid.c_str());
              status |= PCFClientCloseSession(other, 1);
              return status;
            }),
            0);

  EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(session, "2", "K2", kGuid.c_str()), 0);
  EXPECT_EQ(PCFClientCloseSession(session, 1), 0);
  EXPECT_EQ(ReadText(path), head + "\n\t" + payload +
                                "\n"
                                "\t\t<Data key=\"K1\">1</Data>\n"
                                "\t\t<Data key=\"K2\">2</Data>\n"
                                "\t\t<Data key=\"LicensingCode\">LC1</Data>\n"
                                "\t</Payload>\n</Configuration>");
}

}  // namespace
