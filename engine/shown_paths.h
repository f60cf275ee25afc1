// How boxes and status lines name the places of an installation to a
// person: the home folder by its shorthand ("~/.local/share"), and the
// product's own folders by the product's name rather than by the internal
// topic and core names that make up their paths ("Lumenfield's program
// folder"). The log keeps full paths; only what a person reads goes
// through here.
//
// A plain value: any thread once built; nothing throws but std::bad_alloc.
#ifndef ENGINE_SHOWN_PATHS_H_
#define ENGINE_SHOWN_PATHS_H_

#include <string>

struct ShownPlaces {
  // The user's home folder; empty: no shorthand.
  std::string home;
  // The maker's folder that holds every product's data folder.
  std::string dataRoot;
  // The product's data folder (topic) and its program folder (core).
  std::string topicDir;
  std::string coreDir;
  // The product's name as people know it (its menu entry's name).
  std::string product;
};

class ShownPaths {
 public:
  ShownPaths() = default;
  explicit ShownPaths(ShownPlaces places);

  // `path` for a person: the program folder as "<product>'s program
  // folder", a path inside it as "'<relative>' in <product>'s program
  // folder", the same for the data folder, anything else with the home
  // shorthand. Control characters and bytes that are no text are escaped
  // (PathForDisplay).
  std::string Path(const std::string& path) const;
  // The folder that names the disk `path` lies on: the maker's folder for
  // the product's own folders (which all lie below it), else `path`; as
  // Path shows it.
  std::string Disk(const std::string& path) const;
  const std::string& Product() const { return places_.product; }

 private:
  std::string Home(const std::string& path) const;

  ShownPlaces places_;
};

#endif  // ENGINE_SHOWN_PATHS_H_
