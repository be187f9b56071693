/*
 * Builds a process-wide list of board descriptions, whose head is m_oPtr. CardFillAttributes first
 * appends the configuration extension's description of board 0. It then reads the board file into
 * memory, taking it from the directory given to SetDatabaseCardFile or else from the default place
 * under the system root. CardReadDatabase turns each pair of lines, a name line followed by a data
 * line, into one CardAttribute record. CardFindAttribute returns a copy of the first record whose
 * id matches, or a fixed fallback record, and CardFreeAttributes releases the list. An unreadable
 * file or a bad word in it ends the process.
 */
#include "tools/lib/carddb.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/orvcfg_records.h"
#include "tools/lib/File.h"
#include "tools/lib/Log.h"
#include "tools/lib/XCommInterface.h"

namespace {

// fgets reads at most 99 characters plus the terminator, so a longer physical line arrives as
// several pieces, and each piece is handled as a line of its own.
constexpr size_t kLinePiece = 100;  // lines are read 99 characters at a time
// A directory of exactly 99 characters is still used; one of 100 or more falls back to the default
// file.
constexpr size_t kMaxDirectoryLength = 99;

// Head of the record list that every function in this file shares; it is null until the first
// append and again after CardFreeAttributes.
PrivateList* m_oPtr = nullptr;
const char* szDatabaseCardFile = nullptr;

// Matches when the first four bytes of a record, which hold boardId because it is the first field
// of CardAttribute, equal the key. memcpy avoids assuming either pointer is aligned. Returns
// nonzero on a match.
int CompareFind(const void* payload, const void* key, int /*keyNumber*/) {
  uint32_t id, wanted;
  std::memcpy(&id, payload, sizeof id);
  std::memcpy(&wanted, key, sizeof wanted);
  return id == wanted;
}

// The return value is stored because the list may still be empty, in which case the append creates
// the head.
void Append(const CardAttribute& card) {
  m_oPtr = PrivateListAppend(m_oPtr, &card, sizeof card, nullptr);
}

// Copies up to the first NUL or fromSize bytes, whichever comes first, and cuts the result to 99
// characters so it always ends in NUL. A 120-character name keeps its first 99.
void CopyName(char (&to)[100], const char* from, size_t fromSize) {
  size_t n = strnlen(from, fromSize);
  if (n >= sizeof to) n = sizeof to - 1;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// Adds a record only when the extension is present and also answers the capability request for
// board 0.
void AddExtensionBoard() {
  if (!ORVCommIsORVCfgExtFound()) return;
  ORVCFGGenericBoardCap cap{};
  // Without an answer there is no description to put first.
  if (!ORVCommGetGenericBoardCap(0, &cap)) return;
  CardAttribute card{};
  CopyName(card.name, cap.szName, sizeof cap.szName);
  card.boardId = cap.ulSubsystemId;
  card.driver = int32_t(cap.ulDriverFamily);
  // A failed capability request answers -1: not the quad-display series.
  card.kvd = ORVCommGetSpecificBoardCap(0, ORVCFG_CAP_KVD) == 1 ? 1 : 0;
  card.outputs = int32_t(cap.ulMaxOutputs);
  card.openGL = int32_t(cap.ulOpenGL);
  Append(card);
}

// Example: a directory of "/opt/x" gives "/opt/x/orvcards".
std::string CardFilePath() {
  if (szDatabaseCardFile && std::strlen(szDatabaseCardFile) <= kMaxDirectoryLength)
    return std::string(szDatabaseCardFile) + "/" + kCardFileName;
  return SysRootPath(kDefaultCardFile);
}

// Drops the comment and the surrounding blanks, in place.
char* CleanLine(char* line) {
  // The cut at the first '#' means a board name cannot contain '#'. Example: "  Board X  # note\n"
  // becomes "Board X".
  if (char* hash = std::strchr(line, '#')) *hash = '\0';
  while (*line == ' ' || *line == '\t' || *line == '\n') ++line;
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\n')) --n;
  line[n] = '\0';
  return line;
}

// 0 for a word that names no family.
int32_t DriverFamily(const char* word) {
  // The comparison ignores case, so "ORV" and "Orv" both name kDriverOrv.
  if (strcasecmp(word, "orv") == 0) return kDriverOrv;
  if (strcasecmp(word, "qlb") == 0) return kDriverQlb;
  return 0;
}

// -1 for a word that is not a boolean.
int ParseBool(const char* word, int defaultValue) {
  // A null or empty word gives the default, so an absent value never counts as an error.
  if (word == nullptr || *word == '\0') return defaultValue;
  if (strcasecmp(word, "true") == 0 || strcasecmp(word, "yes") == 0) return 1;
  if (strcasecmp(word, "false") == 0 || strcasecmp(word, "no") == 0) return 0;
  return -1;
}

}  // namespace

void SetDatabaseCardFile(const char* directory) { szDatabaseCardFile = directory; }
void CardSetDatabaseFile(const char* directory) { szDatabaseCardFile = directory; }

int InitCoreModule() { return CardFillAttributes(); }

// Wraps ParseBool so that any word other than the four accepted ones ends the process.
int Str2Bool(const char* word, int defaultValue) {
  int value = ParseBool(word, defaultValue);
  if (value < 0) {
    ErrorF("unrecognized boolean value in card db file: %s\n", word);
    std::exit(1);
  }
  return value;
}

// Alternates between two states. A non-blank line with no name pending becomes the name. The next
// line that scans into all five fields completes the record. A data line that does not scan is
// skipped and the name stays pending. Example: "1234abcd orv yes 4 no" gives id 0x1234abcd, driver
// orv, kvd 1, 4 outputs and openGL 0.
CardDbStatus CardReadDatabase(FILE* file, PrivateList** list) {
  CardDbStatus status;
  // Appending after the last node keeps long files linear.
  PrivateList* tail = *list;
  while (tail && tail->next) tail = tail->next;
  // A line piece can be at most 99 characters, so the name copy and the %99s fields below can
  // never overflow their 100-byte buffers.
  char buffer[kLinePiece];
  CardAttribute pending{};
  bool haveName = false;
  while (std::fgets(buffer, sizeof buffer, file)) {
    char* line = CleanLine(buffer);
    if (*line == '\0') continue;
    if (!haveName) {
      // Clears every field of the previous record before a new name is stored.
      pending = CardAttribute{};
      CopyName(pending.name, line, kLinePiece);
      haveName = true;
      continue;
    }
    unsigned int id = 0;
    int outputs = 0;
    char driver[kLinePiece], kvd[kLinePiece], gl[kLinePiece];
    // A line with fewer than five fields, or a non-hex id, leaves the name pending for the
    // following line.
    if (std::sscanf(line, "%x %99s %99s %d %99s", &id, driver, kvd, &outputs, gl) != 5)
      continue;
    pending.boardId = id;
    pending.driver = DriverFamily(driver);
    // Returns at the first bad word. Records appended before it stay in the list.
    if (pending.driver == 0) {
      status.error = CardDbError::kBadDriver;
      status.word = driver;
      return status;
    }
    // sscanf only fills these words with non-empty text, so the default 0 is never used here. Any
    // word that is not a boolean gives -1.
    for (auto [word, flag] : {std::pair{kvd, &pending.kvd}, std::pair{gl, &pending.openGL}}) {
      *flag = ParseBool(word, 0);
      if (*flag < 0) {
        status.error = CardDbError::kBadBoolean;
        status.word = word;
        return status;
      }
    }
    pending.outputs = outputs;
    // The new node is added after tail, and tail then steps onto it, so each append takes constant
    // time.
    if (tail) {
      PrivateListAppend(tail, &pending, sizeof pending, nullptr);
      tail = tail->next;
    } else {
      *list = tail = PrivateListAppend(nullptr, &pending, sizeof pending, nullptr);
    }
    // A name left pending when the file ends is dropped without a record.
    haveName = false;
  }
  return status;
}

// The extension's board is appended before the file's records, so CardFindAttribute finds it
// before any file record with the same id. The result is fclose's, which is 0 on success.
int CardFillAttributes() {
  AddExtensionBoard();

  std::string path = CardFilePath();
  // Read as the configuration file is: a regular file only, never waited
  // on, and bounded, so a pipe or a link to a device cannot hold the tool.
  std::string text;
  const RegularFile read = ReadRegularFile(path.c_str(), kCardDbMaxFileSize, &text);
  if (read != RegularFile::kOk) {
    ErrorF("can't open card files : %s\n", path.c_str());
    if (read == RegularFile::kNotRegular)
      ErrorF("%s is not a regular file: it cannot be a board database\n", path.c_str());
    else if (read == RegularFile::kTooLarge)
      ErrorF("%s is larger than %zu bytes: it cannot be a board database\n", path.c_str(),
             kCardDbMaxFileSize);
    std::exit(1);
  }
  // An empty file holds no record (and a memory stream cannot be empty).
  if (text.empty()) return 0;
  // The stream reads directly from text, which stays alive until this function returns, after
  // fclose.
  FILE* f = fmemopen(text.data(), text.size(), "r");
  if (f == nullptr) {
    ErrorF("can't open card files : %s\n", path.c_str());
    std::exit(1);
  }
  CardDbStatus status = CardReadDatabase(f, &m_oPtr);
  // Each error case exits before the stream is closed.
  switch (status.error) {
    case CardDbError::kNone:
      break;
    case CardDbError::kBadDriver:
      ErrorF("Invalid driver in database file.\n");
      std::exit(1);
    case CardDbError::kBadBoolean:
      ErrorF("unrecognized boolean value in card db file: %s\n", status.word.c_str());
      std::exit(1);
  }
  return std::fclose(f);
}

// Returns a copy, so the caller's value does not change if the list is freed later.
CardAttribute CardFindAttribute(uint32_t boardId) {
  if (const PrivateList* node = PrivateListFind(m_oPtr, &boardId, 0, CompareFind)) {
    CardAttribute card;
    std::memcpy(&card, node->Payload(), sizeof card);
    return card;
  }
  // The fallback record has id 0, the name "unknown", the orv driver and 2 outputs; all other
  // fields are zero.
  CardAttribute unknown{};
  std::strcpy(unknown.name, "unknown");
  unknown.driver = kDriverOrv;
  unknown.outputs = 2;
  return unknown;
}

// Returns null while the list is empty.
const PrivateList* CardAttributeList() { return m_oPtr; }

// Resetting the head lets a later CardFillAttributes start a new list.
void CardFreeAttributes() {
  PrivateDeleteList(m_oPtr);
  m_oPtr = nullptr;
}
