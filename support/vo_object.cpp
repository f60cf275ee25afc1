/*
 * Counts VoObject instances, copies included, in one file-local counter that each constructor
 * raises and the destructor lowers.
 */
#include "support/vo_object.h"

namespace {
int g_live_count = 0;
}  // namespace

VoObject::VoObject() {
  ++g_live_count;
}

VoObject::VoObject(const VoObject&) {
  ++g_live_count;
}

VoObject::~VoObject() {
  --g_live_count;
}

const std::string& VoObject::ClassName() const {
  // Allocated once and never freed, so the reference stays valid even during static destruction.
  static const std::string* const kName = new std::string("VoObject");
  return *kName;
}

int VoObject::LiveCount() {
  return g_live_count;
}
