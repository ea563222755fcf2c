#pragma once
#include <standin_render.h>
