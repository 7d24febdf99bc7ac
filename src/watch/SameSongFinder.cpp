/*
 * Turns a path to the sound module into a source of same-song finders, which loads the module with
 * dlopen when called and makes each finder through the module's C factory. ModuleBesideThis finds
 * the module in the folder of the binary that holds this code.
 */
#include "watch/SameSongFinder.h"

#include <dlfcn.h>

#include <cstdlib>

namespace samesong {

SameSongFinderSource FromModule(std::filesystem::path module) {
  return [module = std::move(module)](const std::filesystem::path& library, double maxErrorsPercent,
                                      QString* error) -> std::unique_ptr<SameSongFinder> {
    // Opened once and kept for the life of the program: the finders it makes
    // run its code. RTLD_NOLOAD first finds it when it is loaded already.
    void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
    // dlsym is tried only on a handle, so dlerror reports whichever step failed, the open or the
    // lookup.
    void* entry = handle != nullptr ? ::dlsym(handle, kFactoryName) : nullptr;
    if (entry == nullptr) {
      if (error)
        *error = QStringLiteral("the sound module cannot be loaded (%1)").arg(QString::fromLocal8Bit(::dlerror()));
      return nullptr;
    }
    char* why = nullptr;
    SameSongFinder* finder = reinterpret_cast<FactoryFunction*>(entry)(library.c_str(), maxErrorsPercent, &why);
    // The module mallocs its error text and the caller must free it. std::free on nullptr does
    // nothing, so both outcomes pass through here.
    if (finder == nullptr && error) *error = QString::fromUtf8(why ? why : "unknown failure");
    std::free(why);
    return std::unique_ptr<SameSongFinder>(finder);
  };
}

std::filesystem::path ModuleBesideThis() {
  Dl_info info{};
  // dladdr on this function's own address names the file it was loaded from. When that fails, an
  // empty path is returned.
  if (::dladdr(reinterpret_cast<void*>(&ModuleBesideThis), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
  // If canonical fails, the name dladdr gave is used as it is.
  return (ec ? std::filesystem::path(info.dli_fname) : self).parent_path() / kModuleName;
}

} // namespace samesong
