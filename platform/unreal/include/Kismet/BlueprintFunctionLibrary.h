#pragma once
#include <standin_engine.h>
