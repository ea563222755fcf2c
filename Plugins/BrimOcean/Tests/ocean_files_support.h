// A temporary folder per test, removed at the end; small file helpers.
#pragma once

#include <chrono>
#include <filesystem>
#include <random>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Gives a test its own directory for the lifetime of one object, so files written through the
// helpers below vanish with it.
struct FTempFolder
{
	std::filesystem::path Path;
	explicit FTempFolder(const std::string& Tag)
	{
		// Tests run as parallel processes: the name must differ between them.
		std::random_device Random;
		// One 32-bit draw fills the upper half and another the lower; the clock is mixed into
		// both.
		const unsigned long long Unique = (static_cast<unsigned long long>(Random()) << 32) ^ Random() ^
			static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
		Path = std::filesystem::temp_directory_path() / ("brimocean_" + Tag + "_" + std::to_string(Unique));
		std::filesystem::remove_all(Path);
		std::filesystem::create_directories(Path);
	}
	~FTempFolder()
	{
		// With an error code the removal reports failure instead of throwing, which would end the
		// process from a destructor.
		std::error_code Ec;
		std::filesystem::remove_all(Path, Ec);
	}
	std::string operator/(const std::string& Name) const { return (Path / Name).generic_string(); }
	std::string Str() const { return Path.generic_string(); }
};

// Replaces existing content; the temporary stream closes at the end of its statement, so the file
// can be read at once.
inline void WriteText(const std::string& File, const std::string& Text)
{
	std::filesystem::create_directories(std::filesystem::path(File).parent_path());
	std::ofstream(File, std::ios::binary) << Text;
}

// A missing file reads as an empty string, so callers check size or existence.
inline std::string ReadText(const std::string& File)
{
	std::ifstream In(File, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}
