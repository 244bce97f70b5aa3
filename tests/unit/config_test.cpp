/*
 * Checks settings loading: the base directory taken from the launcher environment, properties file
 * parsing and validation with warnings, the palette override file, and ANSI stripping. ConfigTest
 * sets the launcher variables to a temporary directory in SetUp, so every load reads properties/
 * beneath that directory, and TearDown removes them so later tests see the real base directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "app/core/config.h"
#include "app/core/console.h"
#include "tests/support/test_env.h"

namespace vantrel {
namespace {

using testing::TempDir;

// Points the base directory at a temporary folder through the launcher
// protocol, and takes it away again afterwards.
class ConfigTest : public ::testing::Test {
 protected:
  // Both variables are needed; with an empty parent flag the directory variable is not used, as
  // the first test shows.
  void SetUp() override {
    setenv("TAVRIX_ONEFILE_PARENT", "1", 1);
    setenv("TAVRIX_ONEFILE_DIRECTORY", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAVRIX_ONEFILE_PARENT");
    unsetenv("TAVRIX_ONEFILE_DIRECTORY");
  }
  void properties(const std::string& text) { dir_.write("properties/constantes_V1R1M1.properties", text); }
  // Warnings from loading go to err_, so tests can check their exact text or that none was
  // written.
  Settings load() { return load_settings(err_); }

  TempDir dir_;
  std::ostringstream err_;
};

// Setting the parent flag to an empty string must make the base directory fall back to something
// other than the temporary folder.
TEST_F(ConfigTest, BaseDirectoryComesFromTheLauncherOnlyWhenParentIsSet) {
  EXPECT_EQ(_real_base_dir(), dir_.path());
  Settings settings = load();
  EXPECT_EQ(settings.base_dir, dir_.path());
  EXPECT_EQ(settings._output_root(), dir_.path());
  EXPECT_EQ(settings.PRODUCT_NAME, "vantrel_V1R1M1");
  setenv("TAVRIX_ONEFILE_PARENT", "", 1);
  EXPECT_NE(_real_base_dir(), dir_.path());
}

// Keys are matched in upper case, values trimmed, only the first '=' splits, lines starting with
// '#' or ';' and lines without '=' are skipped, and undecodable bytes cause no failure.
// CMD_RSA_KEY_SIZE=2048 falls below the loaded minimum 3072, so 4096 stays, without any warning.
TEST_F(ConfigTest, PropertiesFileParsing) {
  properties("# comment\n; other comment\njunk line without equals\n\n  min_rsa_key_size = 3072 \n"
             "u_fld_target_ana_cer= /srv/out=x \nCMD_RSA_KEY_SIZE=2048\n\xff\xfe garbage=\n");
  auto map = _parse_properties_file(dir_.file("properties/constantes_V1R1M1.properties"));
  EXPECT_EQ(map["MIN_RSA_KEY_SIZE"], "3072");
  EXPECT_EQ(map["U_FLD_TARGET_ANA_CER"], "/srv/out=x");
  Settings settings = load();
  EXPECT_EQ(settings.MIN_RSA_KEY_SIZE, 3072);
  EXPECT_EQ(settings.CMD_RSA_KEY_SIZE, 4096) << "below the minimum: ignored";
  EXPECT_EQ(settings.OUTPUT_ROOT_DIR, "/srv/out=x");
  EXPECT_EQ(settings._output_root(), "/srv/out=x");
  EXPECT_EQ(err_.str(), "");
  EXPECT_TRUE(_parse_properties_file(dir_.file("missing.properties")).empty());
}

// A minimum under 2048 is refused with a warning, while non-numeric and blank values are ignored
// silently; a blank output root falls back to the base directory.
TEST_F(ConfigTest, InvalidValuesAreRefusedOrIgnored) {
  properties("MIN_RSA_KEY_SIZE=1024\nCMD_RSA_KEY_SIZE=abc\nU_FLD_TARGET_ANA_CER=   \n");
  Settings settings = load();
  EXPECT_EQ(settings.MIN_RSA_KEY_SIZE, 2048);
  EXPECT_EQ(settings.CMD_RSA_KEY_SIZE, 4096);
  EXPECT_EQ(settings._output_root(), dir_.path());
  EXPECT_EQ(err_.str(), "[vantrel WARNING] constantes_V1R1M1.properties: MIN_RSA_KEY_SIZE=1024 is below the "
                        "absolute minimum 2048 bits — value ignored.\n");
  properties("MIN_RSA_KEY_SIZE=many\n");
  err_.str("");
  load();
  EXPECT_EQ(err_.str(), "");
  // Beyond the integer range: ignored like junk, never wrapped around.
  properties("MIN_RSA_KEY_SIZE=99999999999\nCMD_RSA_KEY_SIZE=4294972416\n");
  settings = load();
  EXPECT_EQ(settings.MIN_RSA_KEY_SIZE, 2048);
  EXPECT_EQ(settings.CMD_RSA_KEY_SIZE, 4096);
}

// Without an override file the built-in value is used; the override accepts octal or hex escapes
// in single or double quotes.
TEST_F(ConfigTest, PaletteOverrideFile) {
  EXPECT_EQ(_load_c_colors(dir_.path()).blue01, "\x1b[94m");
  dir_.write("properties/class_bcolors.py",
             "blue01 = '\\033[34m'\ncyan01 = '\\x1b[36m'\ngreen01='\\033[32m'\nred01 = '\\033[31m'\n"
             "red04 = '\\033[31;1m'\nyellow01 = \"\\033[33m\"\nendcolor = '\\033[0m'\n");
  Palette p = _load_c_colors(dir_.path());
  EXPECT_EQ(p.blue01, "\x1b[34m");
  EXPECT_EQ(p.cyan01, "\x1b[36m");
  EXPECT_EQ(p.red04, "\x1b[31;1m");
  dir_.write("properties/class_bcolors.py", "blue01 = oops\n");
  EXPECT_EQ(_load_c_colors(dir_.path()).blue01, "\x1b[94m") << "an unusable file is ignored";
}

// Only sequences of ESC, '[', digits and ';' ending in 'm' are removed: "[1m" without ESC and ESC
// "[B" stay.
TEST(StripAnsi, RemovesColourCodesOnly) {
  Palette p = builtin_palette();
  EXPECT_EQ(_strip_ansi(p.red04 + "❌ x [1m" + p.endcolor), "❌ x [1m");
  EXPECT_EQ(_strip_ansi("\x1b[1;31mA\x1b[Bb"), "A\x1b[Bb");
  EXPECT_EQ(_strip_ansi(""), "");
}

}  // namespace
}  // namespace vantrel
