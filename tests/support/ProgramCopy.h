#pragma once

#include <filesystem>
#include <string>

// A copy of a program and of the folder of modules it opens, at the same path
// relative to the program as in the original tree, in a temporary folder that
// every user may enter. A test that runs the program as another user needs it
// when the build tree lies where that user cannot go (a home of mode 700); the
// copy is removed with the object.
class ProgramCopy {
public:
  ProgramCopy(const std::filesystem::path& program, const std::filesystem::path& moduleFolder);
  ~ProgramCopy();
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  // Empty when the copy could not be made; Error() then says why.
  const std::filesystem::path& Program() const { return m_program; }
  const std::string& Error() const { return m_error; }

private:
  std::filesystem::path m_root;
  std::filesystem::path m_program;
  std::string m_error;
};
