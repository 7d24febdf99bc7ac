#pragma once

// The commands that hear the sound of the songs (duplicates) decode audio with
// FFmpeg, whose libraries take longer to load than the rest of the program
// together. They are built as a module of their own, libsorvanto-sound.so,
// that the program opens only to run one of them, so that no other command
// pays for loading them. The module exports one function under a C name: the
// program's arguments, the command's name at argv[1]. Plain C++ here: the
// program includes it. The watch opens it too, for its finder of songs the
// library holds already (samesong::kFactoryName, cli/SoundFinder.cpp), only
// while Duplicates is better or ask.
namespace sound_module {

using EntryFunction = int(int argc, char** argv);
inline constexpr char kEntryName[] = "SorvantoRunSoundCommands";

} // namespace sound_module
