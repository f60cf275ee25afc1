// The one instance of T in the process. The instance registers itself when
// constructed and unregisters when destroyed, so code without a reference
// (worker bodies, callbacks) reaches it through Instance(). Construct and
// destroy on one thread; Instance() may be read from any thread while the
// object lives.
#ifndef ENGINE_SINGLETON_H_
#define ENGINE_SINGLETON_H_

template <typename T>
class Singleton {
 public:
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;
  // The owner deletes the instance through this destructor.
  virtual ~Singleton() {
    if (instance_ == this)
      instance_ = nullptr;
  }

  // Null before the instance exists and after it was deleted.
  static T* Instance() { return static_cast<T*>(instance_); }

 protected:
  // Kept as the base pointer: the derived object does not exist yet here.
  Singleton() { instance_ = this; }

 private:
  static inline Singleton* instance_ = nullptr;
};

#endif  // ENGINE_SINGLETON_H_
