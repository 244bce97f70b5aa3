/*
 * Tests for the JSON writer and for the output naming shared by every writer. A representative
 * context is written and compared byte for byte with an expected document, which pins member
 * order, two-space indentation, null for unset optionals and the stripping of colour codes from
 * diagnostics. Further tests cover the reference date in the file name, replacement within the
 * same minute, names at the length limit, invalid text, quiet mode, and how each of the four
 * writers reports a directory it cannot create or a file it cannot replace.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/output/exports.h"
#include "app/output/output_paths.h"
#include "tests/unit/export_fixture.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

class JsonExport : public ExportTest {};

// Sets every field on one certificate and one action while leaving defaults on the others, so both
// the filled and the default form of each member appear in the document.
void fill_representative_context(AnalysisContext& _ctx) {
  CertificateRegistryEntry leaf;
  leaf.label = "web";
  leaf.subject = "CN=café.example,O=Acme";
  leaf.issuer = "CN=Acme CA";
  leaf.serial_number = "01:AB";
  leaf.key_size = 2048;
  leaf.key_algo = "RSA";
  leaf.ca_flag = false;
  leaf.signature_algorithm = "sha256WithRSAEncryption";
  leaf.key_usage = {"digitalSignature"};
  leaf.extended_key_usage = {"serverAuth", "clientAuth"};
  leaf.subject_alternative_name.dns = {"café.example"};
  leaf.subject_alternative_name.ip = {"10.0.0.1"};
  // CA false with no path length, so the document omits path_length rather than writing null.
  leaf.basic_constraints = {true, false, std::nullopt};
  leaf.matched = false;

  CertificateRegistryEntry csr;
  csr.subject = "CN=req";
  csr.issuer = "CN=req";
  csr.serial_number = "";
  csr.key_size = 4096;
  csr.key_algo = "RSA";
  csr.signature_algorithm = "sha256WithRSAEncryption";
  csr.basic_constraints = {true, true, 0};
  // The CSR sets no label, CA flag or matched, which come out as null, null and true.
  csr.type = "CSR";

  _ctx.cert_registry = {leaf, csr};
  _ctx.chain_alias = {{{"web", "Acme CA (not found)"}, ""}};
  _ctx.chain_serial = {{{"01:AB"}, "(self-signed)"}};
  _ctx.diag_warnings = {"\x1b[93m⚠  expires soon\x1b[0m"};
  _ctx.diag_errors = {"\x1b[91m❌ bad\x1b[0m"};
  ActionItem a;
  a.priority = 1;
  a.severity = "CRITICAL";
  a.category = "EXPIRED";
  a.file = "keys.pem";
  a.alias = "web";
  a.serial = "01:AB";
  a.message = "Expired";
  a.action = "Renew";
  a.deadline = "2026-03-20";
  a.cmd = "openssl req -new";
  // Left at defaults, this item comes out with priority 3, null alias and deadline, and empty
  // strings elsewhere.
  ActionItem b;
  b.category = "INFO";
  b.severity = "INFO";
  _ctx.action_items = {a, b};
}

const char* const kExpectedDocument = R"json({
  "source_file": "/srv/keys.pem",
  "cacerts_mode": false,
  "hostname": "server01",
  "generated_at": "2026-03-15T14:05:09.123456+00:00",
  "reference_date": null,
  "certificates": [
    {
      "type": "CERT",
      "label": "web",
      "subject": "CN=café.example,O=Acme",
      "issuer": "CN=Acme CA",
      "serial_number": "01:AB",
      "key_size": 2048,
      "key_algo": "RSA",
      "ca_flag": false,
      "signature_algorithm": "sha256WithRSAEncryption",
      "key_usage": [
        "digitalSignature"
      ],
      "extended_key_usage": [
        "serverAuth",
        "clientAuth"
      ],
      "subject_alternative_name": {
        "dns": [
          "café.example"
        ],
        "ip": [
          "10.0.0.1"
        ],
        "email": [],
        "uri": []
      },
      "basic_constraints": {
        "present": true,
        "ca": false
      },
      "matched": false
    },
    {
      "type": "CSR",
      "label": null,
      "subject": "CN=req",
      "issuer": "CN=req",
      "serial_number": "",
      "key_size": 4096,
      "key_algo": "RSA",
      "ca_flag": null,
      "signature_algorithm": "sha256WithRSAEncryption",
      "key_usage": [],
      "extended_key_usage": [],
      "subject_alternative_name": {
        "dns": [],
        "ip": [],
        "email": [],
        "uri": []
      },
      "basic_constraints": {
        "present": true,
        "ca": true,
        "path_length": 0
      },
      "matched": true
    }
  ],
  "chain_alias": [
    {
      "chain": [
        "web",
        "Acme CA (not found)"
      ],
      "tag": ""
    }
  ],
  "chain_serial": [
    {
      "chain": [
        "01:AB"
      ],
      "tag": "(self-signed)"
    }
  ],
  "warnings": [
    "⚠  expires soon"
  ],
  "errors": [
    "❌ bad"
  ],
  "action_items": [
    {
      "priority": 1,
      "severity": "CRITICAL",
      "category": "EXPIRED",
      "file": "keys.pem",
      "alias": "web",
      "serial": "01:AB",
      "message": "Expired",
      "action": "Renew",
      "deadline": "2026-03-20",
      "cmd": "openssl req -new"
    },
    {
      "priority": 3,
      "severity": "INFO",
      "category": "INFO",
      "file": "",
      "alias": null,
      "serial": "",
      "message": "",
      "action": "",
      "deadline": null,
      "cmd": ""
    }
  ]
})json";

TEST_F(JsonExport, WritesTheDocumentMemberByMemberUnderJsonExtDir) {
  fill_representative_context(_ctx);
  std::string path = generate_json_output(_ctx, "/srv/keys.pem");
  // The lower-case extension names the subdirectory; the source name keeps its extension, followed
  // by host, date and hour-minute.
  EXPECT_EQ(path, root() + "/json/pem/server01_keys.pem_20260315_14H05.json");
  EXPECT_EQ(read_text(path), kExpectedDocument);
  EXPECT_EQ(_ctx._output_files, std::vector<std::string>{path});
  EXPECT_EQ(out_.str(), "\n📄 JSON output written to:\n   " + path + "\n");
}

TEST_F(JsonExport, ReferenceDateNamesTheFileButGeneratedAtKeepsTheRealTime) {
  // Fifteen hours past the reference day's start is still that day, so the file's date part is the
  // same as with the day alone.
  _ctx.reference_date = kDec31 + 3600 * 15;
  std::string path = generate_json_output(_ctx, "/srv/EHAQMGRNSL01.KDB");
  // An upper-case extension still gives the lower-case kdb directory, while the source part keeps
  // its case.
  EXPECT_EQ(path, root() + "/json/kdb/server01_EHAQMGRNSL01.KDB_20261231_14H05.json");
  auto doc = nlohmann::ordered_json::parse(read_text(path));
  EXPECT_EQ(doc["reference_date"], "2026-12-31");
  // reference_date is written as a date only, while generated_at keeps the real time with
  // microseconds and a UTC offset.
  EXPECT_EQ(doc["generated_at"], "2026-03-15T14:05:09.123456+00:00");
}

TEST_F(JsonExport, SecondExportInTheSameMinuteReplacesTheFile) {
  std::string first = generate_json_output(_ctx, "a.pem");
  _ctx.diag_errors = {"second"};
  std::string second = generate_json_output(_ctx, "a.pem");
  // The same source in the same minute gives the same name, so the second write replaces the first
  // and the directory holds one file.
  ASSERT_EQ(first, second);
  EXPECT_EQ(nlohmann::json::parse(read_text(second))["errors"][0], "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(root() + "/json/pem"), fs::directory_iterator{}), 1);
}

// A name at the file system's limit (255 bytes) is written like any other,
// and no temporary file is left beside it.
TEST_F(JsonExport, NameAtTheLengthLimitIsWritten) {
  // 9 bytes of host prefix, 226 of source and 20 of date, time and suffix add up to 255.
  const std::string source = std::string(222, 'a') + ".pem";
  std::string path = generate_json_output(_ctx, "/srv/" + source);
  ASSERT_EQ(path, root() + "/json/pem/server01_" + source + "_20260315_14H05.json");
  EXPECT_EQ(fs::path(path).filename().string().size(), 255u);
  EXPECT_TRUE(fs::is_regular_file(path)) << out_.str();
  EXPECT_EQ(std::distance(fs::directory_iterator(root() + "/json/pem"), fs::directory_iterator{}), 1);
}

TEST_F(JsonExport, ControlCharactersAndInvalidUtf8StillGiveValidJson) {
  CertificateRegistryEntry e;
  // The explicit lengths keep the two invalid bytes and the trailing NUL inside the string.
  e.subject = std::string("CN=a\x01\tb\x1b[31m\xff\xfe", 14) + "\xC3\xA9" + std::string("\0z", 2);
  _ctx.cert_registry = {e};
  // 0xE9 followed by an ASCII letter is not valid UTF-8, so each such byte becomes a replacement.
  _ctx.diag_warnings = {"latin1 \xe9t\xe9"};
  std::string path = generate_json_output(_ctx, "x.pem");
  std::string text = read_text(path);
  nlohmann::json doc;
  ASSERT_NO_THROW(doc = nlohmann::json::parse(text));
  EXPECT_EQ(doc["certificates"][0]["subject"],
            "CN=a\x01\tb\x1b[31m\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9" + std::string("\0z", 2));
  EXPECT_NE(text.find("\\u0001"), std::string::npos);
  EXPECT_NE(text.find("\\u0000z"), std::string::npos);
  EXPECT_EQ(doc["warnings"][0], "latin1 \xEF\xBF\xBDt\xEF\xBF\xBD");
}

TEST_F(JsonExport, QuietModeMessagesGoToTheSavedStdout) {
  std::ostringstream real;
  // Messages must reach the diverted stream and nothing else.
  run_.console.divert(out_, real);  // quiet mode: the saved standard output
  std::string path = generate_json_output(_ctx, "a.pem");
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(real.str(), "\n📄 JSON output written to:\n   " + path + "\n");
}

TEST(OutputNaming, ExtensionDirectoryAndSourcePart) {
  struct Case {
    std::string file;
    bool cacerts;
    std::string ext, source;
  };
  // A trailing slash, or backslash then slash, gives the directory's name; a name that starts with
  // a dot has no extension; "-cacerts" and the bare root both give cacerts; cacerts mode fixes the
  // name part but not the directory.
  const Case cases[] = {
      {"/etc/mq/EHAQMGRNSL01.kdb", false, "kdb", "EHAQMGRNSL01.kdb"},
      {"cert.P12", false, "p12", "cert.P12"},
      {"/path/to/dir/", false, "other", "dir"},
      {"/path/to/dir\\/", false, "other", "dir"},
      {"/opt/noext", false, "other", "noext"},
      {"/home/u/.keystore", false, "other", ".keystore"},
      {"-cacerts", false, "other", "cacerts"},
      {"/", false, "other", "cacerts"},
      {"/usr/lib/jvm/lib/security/cacerts.jks", true, "jks", "cacerts"},
      {"/srv/web.pem", true, "pem", "cacerts"},
  };
  for (const auto& c : cases) {
    // A fresh run for each case, so cacerts mode from one case does not carry into the next.
    testing::TestRun run;
    run.ctx._cacerts_mode = c.cacerts;
    EXPECT_EQ(_ext_subdir(c.file), c.ext) << c.file;
    EXPECT_EQ(_source_output_name(run.ctx, c.file), c.source) << c.file;
  }
}

TEST(OutputNaming, HostIsRemoteNameOrLocalShortName) {
  testing::TestRun run;
  char buf[256] = {};
  // Leaving the last byte zero keeps the buffer terminated even if the name is truncated.
  ASSERT_EQ(::gethostname(buf, sizeof(buf) - 1), 0);
  std::string local(buf);
  // The local name is cut at its first dot, while a remote name set in the context is used as
  // given.
  EXPECT_EQ(output_host_part(run.ctx), local.substr(0, local.find('.')));
  run.ctx._remote_hostname = "mqhost";
  EXPECT_EQ(output_host_part(run.ctx), "mqhost");
}

// Every writer: an output root that can't hold the directory, and a target
// that can't be replaced, each give one red line, "" and no file.
TEST_F(JsonExport, WriteFailuresReportOneLineAndLeaveNothingBehind) {
  struct Writer {
    std::string name;
    std::function<std::string()> run;
    std::string dir;     // relative to the output root
    std::string target;  // file name written there
    std::string create_msg, write_msg;
  };
  std::vector<FileAnalysisStats> stats = {{"a.pem", 1, 0, 0, 0}, {"b.pem", 2, 1, 0, 1}};
  const Writer writers[] = {
      {"json", [&] { return generate_json_output(_ctx, "/x/a.pem"); }, "json/pem", "server01_a.pem_20260315_14H05.json",
       "❌ Cannot create JSON output directory ", "❌ Cannot write JSON output to "},
      {"html", [&] { return generate_html_output(_ctx, "/x/a.pem"); }, "html/pem", "server01_a.pem_20260315_14H05.html",
       "❌ Cannot create HTML output directory ", "❌ Cannot write HTML report to "},
      {"summary json", [&] { return generate_quiet_summary_json(_ctx, "dir", stats); }, "summary/json",
       "server01_vantrel_summary_20260315_14H05.json", "❌ Cannot create JSON summary directory ",
       "❌ Cannot write JSON summary to "},
      {"summary html", [&] { return generate_quiet_summary_html(_ctx, "dir", stats); }, "summary/html",
       "server01_vantrel_summary_20260315_14H05.html", "❌ Cannot create HTML summary directory ",
       "❌ Cannot write HTML summary to "},
  };
  // The built-in palette makes red04 and endcolor non-empty, so the expected lines include the
  // colour codes.
  run_.console.set_colors(builtin_palette());
  const Palette& c_colors = _ctx.colors();
  // A reference into the settings, so assigning it below moves the root that every writer uses.
  std::string& OUTPUT_ROOT_DIR = settings_.OUTPUT_ROOT_DIR;
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    // A file where the output root should be.
    testing::TempDir t;
    // The root is a regular file, so creating the writer's directory fails with "Not a directory",
    // and the message names that full directory path.
    OUTPUT_ROOT_DIR = t.write("root", "not a directory");
    out_.str("");
    EXPECT_EQ(w.run(), "");
    std::string dir = OUTPUT_ROOT_DIR + "/" + w.dir;
    EXPECT_EQ(out_.str(), "\n" + c_colors.red04 + w.create_msg + dir + ": Not a directory" + c_colors.endcolor + "\n");

    // The target name is taken by a directory: the rename fails.
    OUTPUT_ROOT_DIR = t.path() + "/ok";
    // A directory sits at the exact target path, so moving the finished file onto it fails; the
    // count of one entry shows the temporary file was removed.
    fs::create_directories(OUTPUT_ROOT_DIR + "/" + w.dir + "/" + w.target);
    out_.str("");
    EXPECT_EQ(w.run(), "");
    std::string path = OUTPUT_ROOT_DIR + "/" + w.dir + "/" + w.target;
    EXPECT_EQ(out_.str(), "\n" + c_colors.red04 + w.write_msg + path + ": Is a directory" + c_colors.endcolor + "\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(OUTPUT_ROOT_DIR + "/" + w.dir), fs::directory_iterator{}), 1)
        << "temporary file left behind";

    // A read-only output root (not enforced for the superuser).
    if (::geteuid() != 0) {
      OUTPUT_ROOT_DIR = t.path() + "/ro";
      fs::create_directories(OUTPUT_ROOT_DIR);
      ::chmod(OUTPUT_ROOT_DIR.c_str(), 0555);
      out_.str("");
      EXPECT_EQ(w.run(), "");
      EXPECT_NE(out_.str().find(w.create_msg), std::string::npos);
      EXPECT_NE(out_.str().find("Permission denied"), std::string::npos);
      EXPECT_TRUE(fs::is_empty(OUTPUT_ROOT_DIR));
    }
    // No failed run may add its path to the output list.
    EXPECT_TRUE(_ctx._output_files.empty());
  }
}

}  // namespace
}  // namespace vantrel
