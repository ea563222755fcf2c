#pragma once
#include <standin_core.h>
