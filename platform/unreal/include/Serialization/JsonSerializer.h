#pragma once
#include <standin_files.h>
