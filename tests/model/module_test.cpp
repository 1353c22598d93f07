/*
 * Checks how modules and their records come into being, count as empty and are freed. A new module
 * takes its clock rates from the settings and starts without samples 1 to 32 or song patterns, but
 * with a ready test-line pattern. The Validate functions then add single records on demand, and
 * the emptiness checks read those records.
 */
#include "model/module.h"

#include <gtest/gtest.h>

namespace nebrix {
namespace {

TEST(Module, NewModuleDefaults) {
  TSettings settings;
  settings.DefaultChipFreq = 1773400;
  settings.DefaultIntFreq = 50000;
  settings.NebrixModuleHeader = false;
  auto m = NewModule(settings);
  EXPECT_EQ(m->ChipFreq, 1773400);
  EXPECT_EQ(m->IntFreq, 50000);
  EXPECT_EQ(m->FeaturesLevel, 1);  // "Try to detect" (3) gives level 1
  EXPECT_FALSE(m->NebrixModuleHeader);
  EXPECT_EQ(m->NoteTable, 2);
  EXPECT_EQ(m->Speed, 3);
  EXPECT_EQ(m->Positions.Length, 0);
  for (int i = 1; i <= 32; ++i) EXPECT_FALSE(m->Samples[i]);
  for (int p = 0; p < kMaxPatterns; ++p) EXPECT_FALSE(m->Patterns[p]);
  EXPECT_EQ(m->Chans[2].Sample, 1);
  EXPECT_EQ(m->Chans[2].Volume, 15);

  settings.FeaturesLevel = 2;
  EXPECT_EQ(NewModule(settings)->FeaturesLevel, 2);
}

TEST(Module, TestLinePattern) {
  auto m = NewModule();
  const TPattern* t = m->Patterns[kTestLinePattern].get();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Length, 2);
  for (int line = 0; line < 2; ++line) {
    const TChannelLine& a = t->Items[line].Channel[0];
    EXPECT_EQ(a.Note, 36);
    EXPECT_EQ(a.Sample, 1);
    EXPECT_EQ(a.Volume, 15);
    EXPECT_EQ(a.Envelope, 15);
    EXPECT_EQ(a.Ornament, line == 0 ? 1 : 0);
    EXPECT_EQ(t->Items[line].Channel[1], TChannelLine{});
  }
}

TEST(Module, ValidateCreatesOnlyAbsentRecords) {
  auto m = NewModule();
  ValidatePattern(*m, 84);
  EXPECT_EQ(m->Patterns[84]->Length, 64);
  EXPECT_EQ(m->Patterns[84]->Items[255].Channel[1].Note, kNoNote);
  // A length unlike the initial 64 shows whether the second call replaces the existing record.
  m->Patterns[84]->Length = 7;
  ValidatePattern(*m, 84);
  EXPECT_EQ(m->Patterns[84]->Length, 7);

  ValidateSample(*m, 31);
  EXPECT_EQ(m->Samples[31]->Length, 1);
  EXPECT_TRUE(m->Samples[31]->Enabled);
  ValidateOrnament(*m, 0);
  EXPECT_EQ(m->Ornaments[0]->Length, 1);
}

TEST(Module, EmptinessLooksAtEveryTickAndOffset) {
  auto m = NewModule();
  EXPECT_TRUE(IsSampleEmpty(*m, 3));
  ValidateSample(*m, 3);
  EXPECT_TRUE(IsSampleEmpty(*m, 3));
  m->Samples[3]->Items[5].Amplitude = 4;  // beyond the length, still counts
  EXPECT_FALSE(IsSampleEmpty(*m, 3));

  ValidateOrnament(*m, 4);
  EXPECT_TRUE(IsOrnamentEmpty(*m, 4));
  m->Ornaments[4]->Items[254] = 1;
  EXPECT_FALSE(IsOrnamentEmpty(*m, 4));
  m->Ornaments[4]->Items[254] = 0;
  m->Ornaments[4]->Loop = 0;
  // Offset 254 is zero again, so what makes the ornament non-empty now is its length of 2, not an
  // offset.
  m->Ornaments[4]->Length = 2;
  EXPECT_FALSE(IsOrnamentEmpty(*m, 4));
}

TEST(Module, FreeModuleClearsTheReference) {
  auto m = NewModule();
  FreeModule(m);
  EXPECT_EQ(m, nullptr);
}

}  // namespace
}  // namespace nebrix
