#pragma once

#include <filesystem>

// The folder of the sound fixtures (make_sounds.sh), made once per test
// program in a temporary folder and removed at its end; empty when they could
// not be made (the reason is printed).
const std::filesystem::path& SoundFixtures();
