// Loading the dispatch table: a genuine table, every refusal with its code
// and message, the byte-exactness of the signed span, and forged tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "dispatch/dispatch_client.h"
#include "dispatch/support/dispatch_test_support.h"
#include "foundation/xml_lookup.h"
#include "platform/testing.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace {

using tavi_test::HasLine;
using tavi_test::SignedTableFile;
using tavi_test::StandardSpan;
using tavi_test::TableFile;
using tavi_test::TestKeyPair;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Only the first occurrence is swapped. A missing `from` records a non-fatal failure and returns
// the text unchanged, so a row built on a marker that has gone from the sample table is reported
// and does not quietly run on the unaltered file.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The signature covers exactly the bytes passed in, so a caller that edits a span must decide
// whether to sign before the edit (a stale signature) or after it (a genuine one).
std::string Sign(const std::string& span) { return TestKeyPair::shared().signSpan(span); }

// GoogleTest builds a new fixture for each test, so the root, the captured log and the client
// start afresh. Rows within one test share them, which is why the row loops make their own client
// and, where they look at the log, clear the capture.
class DispatchTableTest : public ::testing::Test {
 protected:
  // No table is written here: a test has to call writeTable before it loads, unless it expects the
  // load to fail earlier.
  void SetUp() override {
    tavi_test::InstallTestKey(root);
    tavi_test::PrepareMainBundle(root);
  }
  // The file lies beside the application bundle, not inside it. The loader reaches it from the
  // bundle path through `..`, so this name and the path in the loader's log line must go on
  // meaning the same file.
  void writeTable(const std::string& text) {
    root.writeFile("Applications/dispatchtable.xml", text);
  }
  // Loads into the fixture's own client. Its maps outlive the call, so tests with several rows
  // load into a fresh client instead and cannot pass on the entries of an earlier row.
  DispatchTableResult load() { return client.loadLocalDispatchTable(); }
  std::vector<tavi_test::LogLine> lines() const { return capture.lines(); }

  tavi_test::TempRoot root;
  tavi_test::DispatchLogCapture capture;
  DispatchClient client;
};

TEST_F(DispatchTableTest, GenuineTableLoadsBothScopes) {
  writeTable(SignedTableFile());
  ASSERT_EQ(load(), DispatchTableResult::kLoaded) << tavi_test::Describe(lines());
  // ElementsAre compares in iteration order and allows no further elements, so an extra entry
  // fails as surely as a wrong one.
  EXPECT_THAT(client.gm(), ElementsAre(Pair("IngestAnalytics", tavi_test::kIngestAddress),
                                       Pair("IsStage", "false")));
  EXPECT_THAT(client.pr(), ElementsAre(Pair("Licensing", "https://licensing.example.test/pr")));
  const auto log = lines();
  // The path is expected as the loader joins it, with `..//` left unresolved and a blank at the
  // end of the message. Tidying the path in the loader would change this line.
  EXPECT_TRUE(HasLine(log, "INFO",
                      "Dispatch table loaded from path: " +
                          root.at("Applications/Host.app/..//dispatchtable.xml") + " "))
      << tavi_test::Describe(log);
  EXPECT_TRUE(HasLine(log, "INFO", "(re)load Local Dispatch Table status-[0]."));
  for (const auto& line : log) EXPECT_EQ(line.component, "DispatchClientLib") << line.message;
}

TEST_F(DispatchTableTest, TablesAddUpRepeatsReplaceAndUnknownScopesAreSkipped) {
  // GM comes twice: the second table overwrites A and leaves B, giving A=replaced and B=2. The
  // scope XX is skipped with a debug line, `<Other/>` is passed over, and the blanks around D's
  // value must survive parsing.
  const std::string span =
      "<DispatchTable version=\"1\">"
      "<Table scope=\"GM\"><A>1</A><B>2</B></Table>"
      "<Table scope=\"XX\"><C>3</C></Table>"
      "<Other/>"
      "<Table scope=\"GM\"><A>replaced</A></Table>"
      "<!-- a comment --><Table scope=\"PR\"><D> padded value </D></Table>"
      "</DispatchTable>";
  writeTable(SignedTableFile(span));
  ASSERT_EQ(load(), DispatchTableResult::kLoaded) << tavi_test::Describe(lines());
  EXPECT_THAT(client.gm(), ElementsAre(Pair("A", "replaced"), Pair("B", "2")));
  EXPECT_THAT(client.pr(), ElementsAre(Pair("D", " padded value ")));
  EXPECT_TRUE(HasLine(lines(), "DEBUG", "Unrecognized dispatch table scope -[XX]"));
}

// A failing Table stops the walk; what was stored before stays.
TEST_F(DispatchTableTest, EmptyEntryStopsTheWalkAndKeepsEarlierEntries) {
  // The walk stores Kept, then IngestAnalytics, and stops at the empty IsStage. Late, in the same
  // table, and NeverRead, in the next one, are therefore missing from the maps.
  const std::string span =
      "<DispatchTable version=\"1.0\">"
      "<Table scope=\"PR\"><Kept>yes</Kept></Table>"
      "<Table "
      "scope=\"GM\"><IngestAnalytics>x</IngestAnalytics><IsStage></IsStage><Late>z</Late></Table>"
      "<Table scope=\"PR\"><NeverRead>n</NeverRead></Table>"
      "</DispatchTable>";
  // The span is signed as it stands, so the refusal comes from reading the entries and not from
  // the signature. That is why entries can already be in the maps although the load fails.
  writeTable(SignedTableFile(span));
  EXPECT_EQ(load(), DispatchTableResult::kMalformed);
  EXPECT_THAT(client.pr(), ElementsAre(Pair("Kept", "yes")));
  EXPECT_THAT(client.gm(), ElementsAre(Pair("IngestAnalytics", "x")));
  EXPECT_TRUE(
      HasLine(lines(), "INFO", "Dispatch table- Got empty string end point node name or value."));
  EXPECT_TRUE(HasLine(lines(), "INFO", "(re)load Local Dispatch Table status-[5]."));
}

// One file that must not load, with the result code and the log line that prove which check
// refused it. Several rows share a code, so the code alone would not tell the checks apart.
struct BrokenFile {
  const char* name;
  std::string text;
  DispatchTableResult expected;
  const char* level;
  std::string message;
};

// Every refusal of the loader, one broken file each, in the order the checks
// run. Each would otherwise load a table that is malformed or not genuine.
TEST_F(DispatchTableTest, BrokenFilesAreRefusedWithTheirCodeAndMessage) {
  // `good` is a complete genuine file, and most rows spoil one thing in it. Rows that edit the
  // version inside the span leave the old signature in place, yet expect kMalformed and not
  // kSignatureMismatch: the version has to be checked before the signature.
  const std::string span = StandardSpan();
  const std::string signature = Sign(span);
  const std::string good = TableFile(span, signature);
  // Signed as it stands, so the missing scope is the only reason to refuse it. The loader answers
  // with kSignatureMismatch here as well, and only the message separates this row from a real
  // mismatch.
  const std::string noScopeSpan =
      "<DispatchTable version=\"1.0\"><Table><IsStage>true</IsStage></Table></DispatchTable>";
  // Valid XML with an accepted version and a genuine signature, but without the text
  // `</DispatchTable>`, which the raw search for the end of the span needs.
  const std::string selfClosing = "<DispatchTable version=\"1.0\"/>";
  // The signature rows differ in how far verification gets. Cutting the raw signature to 255 bytes
  // spoils its length. Signing the 20 bytes of "twenty bytes exactly" gives a full-length
  // signature whose content is not a 32-byte SHA-256 digest. Both give kKeyOrDecryptFailed. A
  // proper digest of other bytes gives kSignatureMismatch. Changing "false" to "true!" keeps the
  // span's length, so only the digest can reveal it.
  const BrokenFile rows[] = {
      {"empty file", "", DispatchTableResult::kReadFailed, "ERROR",
       "Failed to read the dispatch table file contents."},
      {"not XML", "<DispatchInfo version=\"1\"><DispatchTable>", DispatchTableResult::kMalformed,
       "ERROR", "Invalid dispatchTableDoc xml-Error reading Element value.."},
      {"no root element", "<!-- nothing here -->", DispatchTableResult::kMalformed, "ERROR",
       "Invalid dispatchTableDoc xml-NULL ROOT."},
      {"wrong root", "<Dispatch version=\"1\"/>", DispatchTableResult::kMalformed, "ERROR",
       "Invalid dispatchTableDoc xml-root is [Dispatch]."},
      {"no DispatchTable",
       "<DispatchInfo version=\"1\"><DTSignature>" + signature + "</DTSignature></DispatchInfo>",
       DispatchTableResult::kMalformed, "ERROR",
       "Failed to get version attribute for the DispatchTable tag."},
      {"no table version", Replace(good, "<DispatchTable version=\"1.0\">", "<DispatchTable>"),
       DispatchTableResult::kMalformed, "ERROR",
       "Failed to get version attribute for the DispatchTable tag."},
      {"empty table version",
       Replace(good, "<DispatchTable version=\"1.0\"", "<DispatchTable version=\"\""),
       DispatchTableResult::kMalformed, "ERROR",
       "Got empty version attribute for the DispatchTable tag."},
      {"table version 1.0.1",
       Replace(good, "<DispatchTable version=\"1.0\"", "<DispatchTable version=\"1.0.1\""),
       DispatchTableResult::kMalformed, "ERROR",
       "This version of KQB client can't handle dispatch table with version-1.0.1."},
      {"no info version", Replace(good, "<DispatchInfo version=\"1\">", "<DispatchInfo>"),
       DispatchTableResult::kMalformed, "ERROR",
       "Failed to get version attribute for the DispatchInfo tag."},
      {"empty info version",
       Replace(good, "<DispatchInfo version=\"1\">", "<DispatchInfo version=\"\">"),
       DispatchTableResult::kMalformed, "ERROR",
       "Got empty version attribute for the DispatchInfo tag."},
      {"no signature", Replace(good, "<DTSignature>" + signature + "</DTSignature>", ""),
       DispatchTableResult::kMalformed, "ERROR", "Failed to get dispatch table signature."},
      {"empty signature", TableFile(span, ""), DispatchTableResult::kMalformed, "ERROR",
       "Got empty dispatch table signature."},
      {"blank-only signature", TableFile(span, "   "), DispatchTableResult::kMalformed, "ERROR",
       "Got empty dispatch table signature."},
      {"undecodable signature", TableFile(span, "===="), DispatchTableResult::kMalformed, "ERROR",
       "Failed to base64 decode the signature present in dispatch table."},
      {"no closing marker", TableFile(selfClosing, Sign(selfClosing)),
       DispatchTableResult::kMalformed, "ERROR",
       "Couldnot find proper formated DispatchTable tag."},
      {"closing marker first",
       Replace(good, "<DispatchInfo version=\"1\">",
               "<DispatchInfo version=\"1\"><!-- </DispatchTable> -->"),
       DispatchTableResult::kMalformed, "ERROR",
       "Couldnot find proper formated DispatchTable tag."},
      {"signature of another length",
       TableFile(span, tavi_test::Base64Encode(
                           TestKeyPair::shared().signRaw(tavi_test::Sha256(span)).substr(0, 255))),
       DispatchTableResult::kKeyOrDecryptFailed, "ERROR",
       "Failed to verify dispatch table file signature."},
      {"signed bytes are not a digest",
       TableFile(span,
                 tavi_test::Base64Encode(TestKeyPair::shared().signRaw("twenty bytes exactly"))),
       DispatchTableResult::kKeyOrDecryptFailed, "ERROR",
       "Failed to verify dispatch table file signature."},
      {"one byte changed in the span", TableFile(Replace(span, "false", "true!"), signature),
       DispatchTableResult::kSignatureMismatch, "ERROR",
       "Failed to verify dispatch table file signature."},
      {"signature of another span", TableFile(span, Sign(span + " ")),
       DispatchTableResult::kSignatureMismatch, "ERROR",
       "Failed to verify dispatch table file signature."},
      {"XML error after a good span", Replace(good, "</DispatchInfo>", "</DispatchInf>"),
       DispatchTableResult::kMalformed, "ERROR",
       "Invalid dispatchTableDoc xml-Error reading end tag.."},
      {"wrong root around a good span",
       Replace(Replace(good, "<DispatchInfo version=\"1\">", "<Other version=\"1\">"),
               "</DispatchInfo>", "</Other>"),
       DispatchTableResult::kMalformed, "ERROR", "Invalid dispatchTableDoc xml-root is [Other]."},
      {"table without scope", TableFile(noScopeSpan, Sign(noScopeSpan)),
       DispatchTableResult::kSignatureMismatch, "ERROR", "Dispatch table scope is empty or null."},
  };
  for (const BrokenFile& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this, a line logged for an earlier row with the same message could satisfy the check
    // for this one.
    capture.clear();
    writeTable(row.text);
    DispatchClient fresh;
    EXPECT_EQ(fresh.loadLocalDispatchTable(), row.expected);
    // A refused file must leave no GM entries behind. None of these rows stores a GM entry before
    // it fails, unlike the table with the empty entry in the test above.
    EXPECT_THAT(fresh.gm(), IsEmpty());
    const auto log = lines();
    EXPECT_TRUE(HasLine(log, row.level, row.message)) << tavi_test::Describe(log);
    // The closing status line carries the enum's number, so renumbering DispatchTableResult
    // changes the log and breaks the tests that spell the number out.
    EXPECT_TRUE(HasLine(log, "INFO",
                        "(re)load Local Dispatch Table status-[" +
                            std::to_string(static_cast<int>(row.expected)) + "]."));
  }
}

// Builds one chain of elements, each the only child of the one before: Nested(2) gives
// `<a><a></a></a>`. The depth equals `levels`, while the text grows by only seven characters a
// level.
std::string Nested(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "<a>";
  for (std::size_t i = 0; i < levels; ++i) text += "</a>";
  return text;
}

// Tables nested 50,000 levels deep, each loaded by a separate process:
// TinyXML's recursive parser ran out of stack on them before the signature
// was checked, and the process died. The last one is shallow as it stands,
// but deep once its signed span is cut out (the span closes inside a comment
// that hides the nesting): the parse around the span met the nesting too.
// Each now ends with 5 and its line.
TEST_F(DispatchTableTest, TablesNestedTooDeepAreRefusedBeforeTheParserSeesThem) {
  const std::string deep = Nested(50000);
  const std::string span = StandardSpan();
  // The first `</DispatchTable>` here stands inside a comment that is still open. A raw search
  // ends the span at it, while a parser reads on to the `-->` that the row adds after the nesting.
  const std::string hidingSpan = "<DispatchTable version=\"1.0\"><!-- </DispatchTable>";
  const std::string tooDeep =
      "Invalid dispatchTableDoc xml-Elements nested deeper than 256 levels.";
  // The first two files are too deep as they stand and get the depth message. In the third the
  // signature is genuine for the raw span, but that span is not the element the parser finds, so
  // it is refused with the other message.
  const BrokenFile rows[] = {
      {"deep beside the signed span",
       Replace(SignedTableFile(), "<DTSignature>", deep + "<DTSignature>"),
       DispatchTableResult::kMalformed, "ERROR", tooDeep},
      {"deep inside the signed span",
       SignedTableFile(Replace(span, "</DispatchTable>", deep + "</DispatchTable>")),
       DispatchTableResult::kMalformed, "ERROR", tooDeep},
      {"deep once the signed span is cut out",
       TableFile(hidingSpan + deep + " --></DispatchTable>", Sign(hidingSpan)),
       DispatchTableResult::kMalformed, "ERROR",
       "Signed DispatchTable tag is not the one in dispatchTableDoc xml."},
  };
  for (const BrokenFile& row : rows) {
    SCOPED_TRACE(row.name);
    writeTable(row.text);
    // A stack overflow would kill the whole test program, so the load runs in a child process. The
    // verdict travels back as text, and the expectations are checked in the parent, where a
    // failure counts for the test.
    tavi_test::ChildProcess loader([&](tavi_test::ChildProcess& self) {
      capture.clear();
      DispatchClient fresh;
      const DispatchTableResult result = fresh.loadLocalDispatchTable();
      // The log has to be searched here, because the lines are captured in the process that did
      // the loading.
      const bool logged = HasLine(lines(), row.level, row.message);
      self.report(std::to_string(static_cast<int>(result)) + (logged ? " logged" : " not logged"));
      return 0;
    });
    ASSERT_TRUE(loader.started());
    const std::string report = loader.readAllReports();
    const int status = loader.wait();
    // A crash shows up as an exit by signal. WTERMSIG has a meaning only then, and the message is
    // evaluated only when the assertion fails.
    ASSERT_TRUE(WIFEXITED(status)) << "the loader died of signal " << WTERMSIG(status);
    // For kMalformed the expected report is "5 logged": the code and the message must both be
    // right.
    EXPECT_EQ(report, std::to_string(static_cast<int>(row.expected)) + " logged");
  }
  // As deep as a table may be, it loads.
  writeTable(SignedTableFile(Replace(span, "</DispatchTable>", Nested(252) + "</DispatchTable>")));
  // The chain was put into the span before signing, so the signature still fits. Its elements are
  // not named Table, so the walk over the tables passes them by.
  EXPECT_EQ(load(), DispatchTableResult::kLoaded) << tavi_test::Describe(lines());
}

TEST_F(DispatchTableTest, NoMainBundlePathGivesOne) {
  // Takes away the path that SetUp prepared. No table file is written in this test either, so the
  // result must be kNoMainBundlePath and not a failed read.
  tavi_test::setMainBundlePath(std::nullopt);
  EXPECT_EQ(load(), DispatchTableResult::kNoMainBundlePath);
  EXPECT_TRUE(HasLine(lines(), "ERROR", "Failed to get the local dispatch table path."));
  EXPECT_TRUE(HasLine(lines(), "INFO", "(re)load Local Dispatch Table status-[1]."));
}

TEST_F(DispatchTableTest, TableVersionsByTheVersionRule) {
  // 1.0.0 counts as equal to 1.0, and lower versions load. 1.10 is refused, and so is 1.0.1, which
  // exceeds 1.0 only in its third part. Text that is not a number, such as "abc", is not refused.
  const std::pair<const char*, DispatchTableResult> rows[] = {
      {"1", DispatchTableResult::kLoaded},        {"1.0.0", DispatchTableResult::kLoaded},
      {"0.9", DispatchTableResult::kLoaded},      {"abc", DispatchTableResult::kLoaded},
      {"1.0.1", DispatchTableResult::kMalformed}, {"1.10", DispatchTableResult::kMalformed},
  };
  for (const auto& [version, expected] : rows) {
    SCOPED_TRACE(version);
    // The version is replaced before signing, so each span is genuine and the version alone
    // decides the result.
    const std::string span =
        Replace(StandardSpan(), "version=\"1.0\"", std::string("version=\"") + version + "\"");
    writeTable(SignedTableFile(span));
    DispatchClient fresh;
    EXPECT_EQ(fresh.loadLocalDispatchTable(), expected);
  }
}

// The span is signed exactly as stored: line ends included.
TEST_F(DispatchTableTest, CrlfLineEndsAreSignedAsStored) {
  // The fixture is a whole file with `@SIGNATURE@` where the signature belongs. An editor or
  // checkout that normalizes line ends would make both rows meaningless, hence the assertion that
  // follows.
  const std::string stored = tavi_test::ReadFileText(tavi_test::FixturePath("crlf_table.xml"));
  ASSERT_NE(stored.find("\r\n"), std::string::npos) << "the fixture must keep its CR LF line ends";
  const std::size_t begin = stored.find("<DispatchTable");
  // 16 is the length of `</DispatchTable>`, so `end` lies just past the closing tag and the line
  // end after it is not signed.
  const std::size_t end = stored.find("</DispatchTable>") + 16;
  const std::string crlfSpan = stored.substr(begin, end - begin);
  std::string lfSpan = crlfSpan;
  // Erasing one character at the match removes the CR and keeps the LF. The search starts over
  // each time until no pair is left.
  for (std::size_t at; (at = lfSpan.find("\r\n")) != std::string::npos;) lfSpan.erase(at, 1);

  struct Row {
    const char* name;
    std::string signedSpan;
    DispatchTableResult expected;
  } rows[] = {
      {"signed over the CR LF bytes", crlfSpan, DispatchTableResult::kLoaded},
      {"signed over LF line ends", lfSpan, DispatchTableResult::kSignatureMismatch},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both rows store the same CR LF bytes and differ only in what was signed. A loader that
    // normalized line ends before hashing would swap the two results.
    writeTable(Replace(stored, "@SIGNATURE@", Sign(row.signedSpan)));
    DispatchClient fresh;
    EXPECT_EQ(fresh.loadLocalDispatchTable(), row.expected);
    if (row.expected == DispatchTableResult::kLoaded) {
      EXPECT_THAT(fresh.gm(),
                  ElementsAre(Pair("IngestAnalytics", "https://ingest.example.test/crlf"),
                              Pair("IsStage", "true")));
    }
  }
}

// A blank or a line break inside the signature text ends the decoding.
TEST_F(DispatchTableTest, BlankInsideTheSignature) {
  const std::string span = StandardSpan();
  const std::string signature = Sign(span);
  // A 256-byte signature takes 86 base64 groups of four characters, the last one padded: 86 * 4 =
  // 344. The rows below count on this length.
  ASSERT_EQ(signature.size(), 344u);
  // Position 100 lies on a group boundary, so 25 whole groups, or 75 bytes, stand before the
  // blank. With the length still 344 the text passes as base64 but yields too few bytes for the
  // key. At 345 it is no longer a multiple of four and is refused as malformed, even when the
  // extra character comes last.
  struct Row {
    const char* name;
    std::string text;
    DispatchTableResult expected;
  } rows[] = {
      {"blank replaces a character: length stays 344, signature cut",
       signature.substr(0, 100) + " " + signature.substr(101),
       DispatchTableResult::kKeyOrDecryptFailed},
      {"blank inserted: length 345", signature.substr(0, 100) + " " + signature.substr(100),
       DispatchTableResult::kMalformed},
      {"line break after the signature: length 345", signature + "\n",
       DispatchTableResult::kMalformed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeTable(TableFile(span, row.text));
    DispatchClient fresh;
    EXPECT_EQ(fresh.loadLocalDispatchTable(), row.expected);
  }
}

// The signature covers the first raw span, the entries come from the parsed
// element: a genuine span that the parser does not read as the table, with a
// forged table after it, must be refused, not served.
TEST_F(DispatchTableTest, ForgedTableBesideAGenuineSpanIsRefused) {
  const std::string span = StandardSpan();
  const std::string signature = Sign(span);
  // Well formed, with an accepted version and filled entries, so nothing in its own content gives
  // it away. It can be refused only because it is not the element that was signed.
  const std::string forged =
      "<DispatchTable version=\"1.0\"><Table scope=\"GM\">"
      "<IngestAnalytics>https://attacker.example.test/</IngestAnalytics><IsStage>true</IsStage>"
      "</Table></DispatchTable>";
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DispatchInfo version=\"1\">\n";
  const std::string tail = "\n<DTSignature>" + signature + "</DTSignature>\n</DispatchInfo>\n";
  const std::string notTheSigned =
      "Signed DispatchTable tag is not the one in dispatchTableDoc xml.";
  // An empty element after the hidden span: the document's DispatchTable has
  // no version, so the file is refused before its signature is looked at.
  const std::string noVersion = "Failed to get version attribute for the DispatchTable tag.";
  // In each file the first raw `<DispatchTable` belongs to the genuine span, while the first
  // DispatchTable child of the root is another element. The attribute rows use single quotes
  // because the span itself contains double ones. The wrapper row shows that being a real element
  // is not enough: it has to be a direct child of the root.
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } rows[] = {
      {"genuine span in a comment", head + "<!--" + span + "-->" + forged + tail, notTheSigned},
      {"genuine span in a CDATA section",
       head + "<Note><![CDATA[" + span + "]]></Note>" + forged + tail, notTheSigned},
      {"genuine span in an attribute", head + "<Note text='" + span + "'/>" + forged + tail,
       notTheSigned},
      {"genuine span nested one level down",
       head + "<Wrapper>" + span + "</Wrapper>" + forged + tail, notTheSigned},
      {"genuine span in a comment, empty element after it",
       head + "<!--" + span + "--><DispatchTable/>" + tail, noVersion},
      {"genuine span in an attribute, empty element after it",
       head + "<Note text='" + span + "'/><DispatchTable></DispatchTable>" + tail, noVersion},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    capture.clear();
    writeTable(row.text);
    DispatchClient fresh;
    // The signature does match the genuine span in these files, so kSignatureMismatch would be the
    // wrong answer. The code has to say that the document's structure is at fault.
    EXPECT_EQ(fresh.loadLocalDispatchTable(), DispatchTableResult::kMalformed);
    EXPECT_THAT(fresh.gm(), IsEmpty());
    const auto log = lines();
    EXPECT_TRUE(HasLine(log, "ERROR", row.message)) << tavi_test::Describe(log);
  }
}

// A genuine table is the first DispatchTable element of its root, whatever
// follows it: a later table or an old one kept in a comment made the loader
// refuse the genuine file with 5, though the entries it serves are the
// signed ones. The forged tables that follow must not be served either.
TEST_F(DispatchTableTest, GenuineSpanIsAcceptedWhateverFollowsIt) {
  const std::string span = StandardSpan();
  const std::string signature = Sign(span);
  // Unsigned, and its values differ from the genuine ones (IsStage is true, not false), so entries
  // taken from it would show in the maps.
  const std::string old =
      "<DispatchTable version=\"0.9\"><Table scope=\"GM\">"
      "<IngestAnalytics>https://old.example.test/</IngestAnalytics><IsStage>true</IsStage>"
      "</Table></DispatchTable>";
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DispatchInfo version=\"1\">\n";
  const std::string signatureElement = "\n<DTSignature>" + signature + "</DTSignature>\n";
  // The genuine span comes first in every row, both in the raw bytes and among the root's
  // children. What follows tries to confuse a search for the marker text, a count of the tables,
  // or a lookup by the attribute `signed-span`.
  const std::pair<const char*, std::string> rows[] = {
      {"a later table element", head + span + old + signatureElement + "</DispatchInfo>\n"},
      {"an old table in a comment",
       head + span + "<!-- " + old + " -->" + signatureElement + "</DispatchInfo>\n"},
      {"an empty table element", head + span + "<DispatchTable/>" + signatureElement +
                                     "</DispatchInfo>\n"},
      {"the marker in a CDATA section after the root",
       head + span + signatureElement + "<Note><![CDATA[<DispatchTable]]></Note></DispatchInfo>"},
      {"a later table carrying the stand-in's attribute name",
       head + span +
           "<DispatchTable signed-span=\"\" version=\"1.0\"><Table scope=\"GM\">"
           "<IsStage>true</IsStage></Table></DispatchTable>" +
           signatureElement + "</DispatchInfo>\n"},
  };
  for (const auto& [name, text] : rows) {
    SCOPED_TRACE(name);
    capture.clear();
    writeTable(text);
    DispatchClient fresh;
    ASSERT_EQ(fresh.loadLocalDispatchTable(), DispatchTableResult::kLoaded)
        << tavi_test::Describe(lines());
    // Loading is not enough: the values must be those of the signed table, with nothing merged in
    // from the later one.
    EXPECT_THAT(fresh.gm(), ElementsAre(Pair("IngestAnalytics", tavi_test::kIngestAddress),
                                        Pair("IsStage", "false")));
  }
}

// Files that end inside a multi-byte UTF-8 sequence: TinyXML stepped up to 3
// bytes past the end of the file's buffer (a heap overread before the
// signature is looked at, so an unsigned file was enough). Refused as XML.
TEST_F(DispatchTableTest, FilesCutInsideAUtf8SequenceAreRefusedWithinTheirBuffer) {
  // Broken XML that still contains both the opening and the closing marker text, so a plain search
  // for the span would succeed. Refusing it is left to the parser.
  const std::string shape = "<?xml ve.N\"> <In>\n  <DispatchTable</DispatchTable>";
  // 0xC8 announces one further byte and 0xF4 three, which the end of the file cuts off. With five
  // 0xC8 in a row, stepping two bytes at a time lands one past the end. The assertion sees only
  // the refusal; a read outside the buffer needs a memory checker such as AddressSanitizer to
  // show.
  const std::pair<const char*, std::string> rows[] = {
      {"five two-byte lead bytes", shape + "\xC8\xC8\xC8\xC8\xC8"},
      {"a four-byte lead byte", shape + "\xF4"},
  };
  for (const auto& [name, text] : rows) {
    SCOPED_TRACE(name);
    writeTable(text);
    DispatchClient fresh;
    EXPECT_EQ(fresh.loadLocalDispatchTable(), DispatchTableResult::kMalformed);
  }
}

// What the whole document says: the GM entries of its first DispatchTable
// child, read the plain way. For a genuine file the loader must agree.
EndpointMap GmOfTheWholeDocument(const std::string& text) {
  ConfigureXmlParsing();
  TiXmlDocument document;
  document.Parse(text.c_str());
  EndpointMap gm;
  // Without a DispatchTable child `table` is null, the loop does not run, and the map comes back
  // empty.
  const TiXmlElement* table = FindChildElement(document.RootElement(), "DispatchTable");
  for (const TiXmlElement* t = table ? table->FirstChildElement("Table") : nullptr; t != nullptr;
       t = t->NextSiblingElement("Table")) {
    // Every Table in the document must have a scope, since a missing attribute gives a null
    // pointer that std::string cannot take.
    if (std::string(t->Attribute("scope")) != "GM") continue;
    for (const TiXmlElement* e = t->FirstChildElement(); e != nullptr;
         e = e->NextSiblingElement()) {
      // Assignment lets a later entry replace an earlier one of the same name, as the loader does.
      // GetText gives null when an element does not start with text.
      gm[e->Value()] = e->GetText() != nullptr ? e->GetText() : "";
    }
  }
  return gm;
}

// Genuine files in several shapes: the entries, read from the span on its
// own, are those the whole document holds.
TEST_F(DispatchTableTest, GenuineFilesLoadTheEntriesTheirDocumentHolds) {
  // Each value tests one way in which parsing could differ between the span and the whole file:
  // named and numeric character references, blanks and a comment next to text, and markup
  // characters inside CDATA.
  const std::string span =
      "<DispatchTable version=\"1.0\">\n"
      "  <Table scope=\"GM\">\n"
      "    <IngestAnalytics>https://x.test/?a=1&amp;b=&#233;&#x263A;</IngestAnalytics>\n"
      "    <IsStage> no <!-- note --></IsStage>\n"
      "    <Data><![CDATA[<raw> & text]]></Data>\n"
      "  </Table>\n"
      "</DispatchTable>";
  const std::string signature = Sign(span);
  const std::string body = "<DispatchInfo version=\"1\">\n" + span + "\n<DTSignature>" + signature +
                           "</DTSignature>\n</DispatchInfo>\n";
  // The declaration stands outside the span but affects its values. TinyXML turns `&#233;` into
  // two bytes under UTF-8 and into a single byte under a legacy encoding, so the span read on its
  // own needs the encoding of its document.
  const std::pair<const char*, std::string> rows[] = {
      {"UTF-8 declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body},
      {"no declaration", body},
      {"byte-order mark", "\xEF\xBB\xBF" + body},
      {"legacy encoding declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + body},
      {"comments and other elements around the span",
       "<?xml version=\"1.0\"?><!-- head --><DispatchInfo version=\"2\"><Before a=\"1\"/>\n" +
           span + "<!-- between --><DTSignature>" + signature +
           "</DTSignature><After/></DispatchInfo>"},
      {"signature first", "<DispatchInfo version=\"1\"><DTSignature>" + signature +
                              "</DTSignature>" + span + "</DispatchInfo>"},
  };
  for (const auto& [name, text] : rows) {
    SCOPED_TRACE(name);
    writeTable(text);
    DispatchClient fresh;
    ASSERT_EQ(fresh.loadLocalDispatchTable(), DispatchTableResult::kLoaded)
        << tavi_test::Describe(lines());
    EXPECT_EQ(fresh.gm(), GmOfTheWholeDocument(text));
    // Two empty maps would also be equal. The size makes sure that IngestAnalytics, IsStage and
    // Data were all read.
    EXPECT_EQ(fresh.gm().size(), 3u);
  }
}

}  // namespace
