// The common base of the support library's polymorphic classes. It keeps a
// process-wide count of live instances, which tests use to find leaks.
#ifndef SUPPORT_VO_OBJECT_H_
#define SUPPORT_VO_OBJECT_H_

#include <string>

class VoObject {
 public:
  VoObject();
  VoObject(const VoObject&);
  VoObject& operator=(const VoObject&) = default;
  virtual ~VoObject();

  // "VoObject" for every class of this system; the text lives for the whole
  // process.
  virtual const std::string& ClassName() const;

  // Live instances in the process. A plain counter: objects are created and
  // destroyed on one thread at a time in this program.
  static int LiveCount();
};

#endif  // SUPPORT_VO_OBJECT_H_
