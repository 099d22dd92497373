#pragma once
// Directory listings for machines: a text file the control reads like a
// program, with a header, one line per program in the directory and an end.
// Each control family gets its own layout (DirFilType of the machine).
//
// The files are walked one at a time and sorted in bounded memory (see
// line_sorter.h), so a directory of any size is listed without holding its
// names.

#include <string>
#include <string_view>

namespace tavo {

enum class ListingType {
  kNone = 0,
  kFanuc = 1,  // also MAZATROL
  kOkuma = 2,
  kSiemens = 3,
  kTraub = 4,
  kHeidenhain = 5,
  kParentheses = 6,
  kEmco = 7,
  kOkuma3000 = 8,
  kPhilips = 9,
  kHeidenhainTdm = 10,
  kRover = 11,
};

struct ListingSettings {
  ListingType type = ListingType::kNone;
  std::string programNumber;  // DirProgramNr: program number or header text
  bool time = false, size = false;
  bool subdirectories = false;  // UnderKataloger
  int maxLines = 200;           // MaxKatalogLinjer, 0 = no limit
  int articleWidth = 0, descriptionWidth = 0;
  int maxLength = 20;  // MaxLengde: longest name listed
  std::string startCode = "%", stopCode;
  char defaultExt = 'H';         // Heidenhain type letter
  int sector = 1024;             // Heidenhain size unit
  std::string homeDirectory;     // the machine's main directory
  std::string toolExt = ".TDM";  // mill tool tables (Heidenhain TDM)
};

// The type of a DirFilType value (upper-cased); false for an unknown one.
bool ListingTypeOf(std::string_view value, ListingType& type);

// Reads the listing settings of a machine section. An unknown DirFilType
// shows a warning box and gives no listings.
ListingSettings ReadListingSettings(const std::string& section, const std::string& homeDirectory);

// Writes the listing of directory + pattern to outputPath (path text).
// directory is the channel's current directory; a pattern with a drive or a
// leading "\" replaces it as usual for names. Sorting may put run files
// beside the output for the time of the call. False for type none or when
// the output cannot be written.
bool WriteListing(const ListingSettings& settings, const std::string& outputPath,
                  const std::string& directory, const std::string& pattern);

}  // namespace tavo
