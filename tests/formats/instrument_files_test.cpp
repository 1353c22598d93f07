// Sample, ornament and pattern files: headers found anywhere, their messages, and round trips.
#include "formats/instrument_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace nebrix {
namespace {

// Writes text in binary mode, so each "\n" reaches the loader as it stands on every platform. The
// stream is a temporary that closes at the end of its statement, so the file is complete before
// the path is returned; a name used again replaces the earlier file.
std::string WriteTemp(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(SampleFile, HeaderMessagesAndLimits) {
  TSample s;
  // A wrong starting length shows that the load sets it: two tick lines give 2, and the L on the
  // second gives loop index 1. The header is found below a junk line and in lower case.
  s.Length = 7;
  EXPECT_EQ(LoadSampleFile(
                WriteTemp("a.nxs", "junk\n[sample]\nT.. +001_ +00_ F_\n.N. +000_ +02_ 8_ L\n"), s),
            "");
  EXPECT_EQ(s.Length, 2);
  EXPECT_EQ(s.Loop, 1);
  EXPECT_EQ(s.Items[0].ToneShift, 1);
  EXPECT_TRUE(s.Items[1].NoiseOn);

  // The two failing loads below must leave the length at 2.
  const TSample before = s;
  EXPECT_EQ(LoadSampleFile(WriteTemp("b.nxs", "T.. +001_ +00_ F_\n"), s), "Sample data not found");
  EXPECT_EQ(LoadSampleFile(WriteTemp("c.nxs", "[Sample]\n"), s), "Error: empty sample");
  EXPECT_EQ(s.Length, before.Length);

  // Of 70 tick lines the first 64 are kept, and the surplus is no error.
  std::string many = "[Sample]\n";
  for (int i = 0; i < 70; ++i) many += "T.. +000_ +00_ F_\n";
  EXPECT_EQ(LoadSampleFile(WriteTemp("d.nxs", many), s), "");
  EXPECT_EQ(s.Length, 64);
  EXPECT_NE(LoadSampleFile(::testing::TempDir() + "missing.nxs", s), "");
}

TEST(OrnamentFile, Messages) {
  TOrnament o;
  // The L before a number marks the loop start: in 0,L3,-2 it stands at index 1.
  EXPECT_EQ(LoadOrnamentFile(WriteTemp("a.nxo", "x\n[ORNAMENT]\n0,L3,-2\n"), o), "");
  EXPECT_EQ(o.Length, 3);
  EXPECT_EQ(o.Loop, 1);
  EXPECT_EQ(o.Items[2], -2);
  EXPECT_EQ(LoadOrnamentFile(WriteTemp("b.nxo", "[Ornament]\nabc\n"), o), "Bad file structure");
  EXPECT_EQ(LoadOrnamentFile(WriteTemp("c.nxo", "[Ornament]\n"), o), "Bad file structure");
  EXPECT_EQ(LoadOrnamentFile(WriteTemp("d.nxo", "0,1\n"), o), "Ornament data not found");
  EXPECT_EQ(o.Length, 3);
}

TEST(PatternFile, NoiseFormsAndMessages) {
  // The noise field 12 is ambiguous on purpose: it reads as 18 in hexadecimal and 12 in decimal,
  // so the stored value tells which form the loader took.
  const std::string line = "....|12|C-4 1F.F ....|--- .... ....|--- .... ....";
  TPattern p;
  EXPECT_EQ(LoadPatternFile(WriteTemp("a.nxp", "[Pattern]\nHexNoise\n" + line + "\n"), p, 2), "");
  EXPECT_EQ(p.Length, 1);
  EXPECT_EQ(p.Items[0].Noise, 0x12);
  EXPECT_EQ(LoadPatternFile(WriteTemp("b.nxp", "[Pattern]\nDecNoise\n" + line + "\n"), p, 2), "");
  EXPECT_EQ(p.Items[0].Noise, 12);
  // "decnoise" in another case reads hexadecimal.
  EXPECT_EQ(LoadPatternFile(WriteTemp("c.nxp", "[Pattern]\ndecnoise\n" + line + "\n"), p, 2), "");
  EXPECT_EQ(p.Items[0].Noise, 0x12);
  // Without a noise line everything is skipped looking for it: no pattern lines remain.
  EXPECT_EQ(LoadPatternFile(WriteTemp("d.nxp", "[Pattern]\n" + line + "\n"), p, 2),
            "Bad file structure");
  EXPECT_EQ(LoadPatternFile(WriteTemp("e.nxp", line + "\n"), p, 2), "Pattern data not found");
}

TEST(InstrumentFiles, RoundTrips) {
  TSample s;
  s.Length = 3;
  s.Loop = 2;
  s.Items[1].ToneShift = -12;
  s.Items[2].EnvelopeOn = true;
  s.Items[2].Amplitude = 9;
  const std::string sf = ::testing::TempDir() + "rt.nxs";
  SaveSampleFile(sf, &s);
  TSample back;
  ASSERT_EQ(LoadSampleFile(sf, back), "");
  EXPECT_EQ(back.Length, 3);
  EXPECT_EQ(back.Loop, 2);
  // Only the ticks within the length are compared.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back.Items[i], s.Items[i]) << i;

  SaveSampleFile(sf, nullptr);  // an absent sample: one silent tick
  ASSERT_EQ(LoadSampleFile(sf, back), "");
  EXPECT_EQ(back.Length, 1);
  EXPECT_EQ(back.Items[0], TSampleTick{});

  TOrnament o;
  o.Length = 4;
  o.Loop = 3;
  o.Items[0] = 12;
  o.Items[3] = -7;
  const std::string of = ::testing::TempDir() + "rt.nxo";
  SaveOrnamentFile(of, &o);
  TOrnament ob;
  ASSERT_EQ(LoadOrnamentFile(of, ob), "");
  EXPECT_EQ(ob.Length, 4);
  EXPECT_EQ(ob.Loop, 3);
  EXPECT_EQ(ob.Items[3], -7);

  TPattern p;
  p.Length = 5;
  // Saver and loader must agree on the noise form: 31 written in decimal but read as hexadecimal
  // would come back as 49. The data sits on the last of five lines, so the empty lines before it
  // must survive too.
  p.Items[4].Noise = 31;
  p.Items[4].Envelope = 0x1234;
  p.Items[4].Channel[2].Note = 95;
  p.Items[4].Channel[2].Sample = 31;
  p.Items[4].Channel[2].Parameter = 0xAB;
  const std::string pf = ::testing::TempDir() + "rt.nxp";
  SavePatternFile(pf, p);
  TPattern pb;
  ASSERT_EQ(LoadPatternFile(pf, pb, 2), "");
  EXPECT_EQ(pb.Length, 5);
  EXPECT_EQ(pb.Items[4], p.Items[4]);
}

}  // namespace
}  // namespace nebrix
