// records_support.h: what the end-to-end record tests share: the keyed
// table PEOPLE with a field of every kind, a multi-user session on the
// real engine, and people written as record images.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "library_fixture.h"
#include "record_image.h"
#include "table_definition.h"
#include "zamtable.h"

namespace zt::testing {

// PEOPLE: ID (S, the primary key), NAME (A20), BORN (D), SALARY (N),
// NOTES (M40) and CODE (a3, a lower-case type letter).
struct PeopleDefinition : TableDefinition {
  PeopleDefinition()
      : TableDefinition({{"ID", "S"},
                         {"NAME", "A20"},
                         {"BORN", "D"},
                         {"SALARY", "N"},
                         {"NOTES", "M40"},
                         {"CODE", "a3"}},
                        {1}) {}
};

// Field numbers of PEOPLE.
enum PeopleField { kId = 1, kName, kBorn, kSalary, kNotes, kCode };

// One person as the test writes and expects it.
struct Person {
  int16_t id;
  std::string name;
  int16_t day, month, year;
  double salary;
  std::string notes;
  std::string code;
};

// Starts a multi-user session under `clientName` on the real engine, with
// guard locks, a save after every write and a refresh before every read.
inline const char *startPeopleSession(const char *clientName) {
  return PDXSTART(clientName, 1, 1, "E2E", 0, 1, 0, 0, 0);
}

// A session of USER1 in which PEOPLE is created and open.
class PeopleTest : public LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(startPeopleSession("USER1"), nullptr);
    open(1);
  }
  void TearDown() override { closeAndStop(); }

  // Opens PEOPLE in `openMode` (1 creates it).
  void open(int8_t openMode) {
    std::strcpy(table_.name, "PEOPLE");
    table_.openMode = openMode;
    ASSERT_EQ(PDXOPEN(&table_, &people_.definition, 0), nullptr);
  }
  // Closes PEOPLE when it is open and ends the session.
  void closeAndStop() {
    if (table_.databasePointer) {
      EXPECT_EQ(PDXCLOSE(&table_), nullptr);
    }
    EXPECT_EQ(PDXSTOP(), nullptr);
  }

  Image image() const {
    return Image(recordLayout(people_.definition.fieldTypes, people_.definition.fieldCount));
  }

  // The image of `person`, its notes as a memo text of the image's own.
  Image imageOf(const Person &person) const {
    Image record = image();
    record.setShort(kId, person.id);
    record.setText(kName, person.name);
    record.setDate(kBorn, person.day, person.month, person.year);
    record.setNumber(kSalary, person.salary);
    record.setMemo(kNotes, memoBlock(person.notes));
    record.setText(kCode, person.code);
    return record;
  }

  // Adds `person` as a new record.
  void add(const Person &person) {
    Image record = imageOf(person);
    ASSERT_EQ(PDXWRITE(&table_, PDX_NEW_RECORD, record.data()), nullptr);
    EXPECT_EQ(record.memo(kNotes), nullptr);  // the write took the text over
  }

  // Checks every field of `record`, read into a fresh image, against
  // `person`. The notes: the whole memo text when `fullMemo` (the inline
  // text untouched), else the inline text: the first n + 1 bytes of the
  // stored text, ended by the nulled pointer.
  static void expectPerson(Image &record, const Person &person, bool fullMemo) {
    EXPECT_EQ(record.shortAt(kId), person.id);
    EXPECT_EQ(record.text(kName), person.name);
    EXPECT_EQ(record.date(kBorn), (std::vector<int16_t>{person.day, person.month, person.year}));
    EXPECT_EQ(record.number(kSalary), person.salary);
    if (fullMemo) {
      EXPECT_EQ(record.text(kNotes), "");
      ASSERT_NE(record.memo(kNotes), nullptr);
      EXPECT_EQ(std::string(record.memo(kNotes)), person.notes);
    } else {
      EXPECT_EQ(record.text(kNotes), person.notes.substr(0, 41));
      EXPECT_EQ(record.memo(kNotes), nullptr);
    }
    EXPECT_EQ(record.text(kCode), person.code);
  }

  PeopleDefinition people_;
  DbTable table_{};
};

}  // namespace zt::testing
