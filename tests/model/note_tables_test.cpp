#include "model/note_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/module_builder.h"

namespace nebrix {
namespace {

TEST(NoteTables, FixedValuesAndCustomCopy) {
  EXPECT_EQ(NoteToTone(0, 0), 3106);
  EXPECT_EQ(NoteToTone(1, 95), 15);
  EXPECT_EQ(NoteToTone(2, 36), 418);
  EXPECT_EQ(NoteToTone(3, 45), 245);
  EXPECT_EQ(NoteToTone(4, 93), 14);
  ResetCustomNoteTable();
  for (int n = 0; n < 96; ++n) {
    ASSERT_EQ(NoteToTone(5, n), NoteToTone(2, n));
    ASSERT_EQ(NoteToTone(7, n), NoteToTone(2, n));  // numbers above 4 select the custom table
  }
}

TEST(NoteTables, EnvelopePeriodRoundsHalvesToEven) {
  EXPECT_EQ(EnvelopePeriodOfTone(418), 26);    // 26.125
  EXPECT_EQ(EnvelopePeriodOfTone(1672), 104);  // 104.5 -> even below
  EXPECT_EQ(EnvelopePeriodOfTone(2232), 140);  // 139.5 -> even above
  EXPECT_EQ(EnvelopePeriodOfTone(443), 28);    // 27.69
}

TEST(NoteTables, ToneToNote) {
  struct Case {
    int table, period, note;
  };
  for (const Case& c : {
           Case{2, 26, 36},   // exact
           Case{2, 140, 7},   // exact on a rounded half
           Case{2, 27, 35},   // between 28 (note 35) and 26 (note 36): the lower index wins
           Case{2, 5000, 0},  // above every entry
           Case{2, 1, 86},    // 23/16 is the first entry that rounds to 1
           Case{0, 24, 36},
       })
    EXPECT_EQ(ToneToNote(c.table, c.period), c.note) << c.table << "/" << c.period;
}

TEST(NoteTables, VolumeTable) {
  for (int a = 0; a < 16; ++a) {
    EXPECT_EQ(kVolumeTable[0][a], 0);
    EXPECT_EQ(kVolumeTable[15][a], a);
    EXPECT_EQ(kVolumeTable[1][a], a >= 8 ? 1 : 0);
  }
  EXPECT_EQ(kVolumeTable[8][7], 4);   // 3.73
  EXPECT_EQ(kVolumeTable[10][4], 3);  // 2.67
}

TEST(NoteTables, RetuneEnvelopes) {
  test_support::ModuleBuilder b;
  TPattern& p = b.Pattern(0, 4);
  p.Items[0].Envelope = 26;   // exactly note 36 in table 2
  p.Items[1].Envelope = 27;   // between notes: snapped to note 35
  p.Items[2].Envelope = 300;  // nearest is note 0: scaled by 3106 / 3344
  p.Items[3].Envelope = 0;    // no envelope: untouched
  p.Items[5].Envelope = 26;   // beyond the length: untouched
  RetuneEnvelopes(b.Module(), 2, 0);
  EXPECT_EQ(p.Items[0].Envelope, 24);   // 388 / 16
  EXPECT_EQ(p.Items[1].Envelope, 26);   // 411 / 16 = 25.69
  EXPECT_EQ(p.Items[2].Envelope, 279);  // 278.65
  EXPECT_EQ(p.Items[3].Envelope, 0);
  EXPECT_EQ(p.Items[5].Envelope, 26);
}

TEST(NoteTables, LoadCustomNoteTable) {
  const std::string path = ::testing::TempDir() + "custom_table.txt";
  {
    std::ofstream f(path, std::ios::binary);
    f << "\xEF\xBB\xBF 1000, 2000 ,x,\r\n\r\n  70000,-1\n";
  }
  ResetCustomNoteTable();
  EXPECT_EQ(LoadCustomNoteTable(path), 4);
  EXPECT_EQ(NoteToTone(5, 0), 1000);
  EXPECT_EQ(NoteToTone(5, 1), 2000);
  EXPECT_EQ(NoteToTone(5, 2), 70000 & 0xFFFF);
  EXPECT_EQ(NoteToTone(5, 3), 0xFFFF);
  EXPECT_EQ(NoteToTone(5, 4), NoteToTone(2, 4));  // entries not read keep their values

  {
    std::ofstream f(path, std::ios::binary);
    for (int i = 0; i < 100; ++i) f << i + 1 << (i % 10 == 9 ? "\n" : ",");
  }
  EXPECT_EQ(LoadCustomNoteTable(path), 96);
  EXPECT_EQ(NoteToTone(5, 95), 96);
  ResetCustomNoteTable();
  std::remove(path.c_str());
  EXPECT_THROW(LoadCustomNoteTable(path), std::runtime_error);
}

}  // namespace
}  // namespace nebrix
