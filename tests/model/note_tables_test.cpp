#include "model/note_tables.h"

#include <gtest/gtest.h>

namespace nebrix {
namespace {

TEST(NoteTables, Placeholder) { EXPECT_EQ(NoteToTone(2, 36), 418); }

}  // namespace
}  // namespace nebrix
