#pragma once
#include <standin_shader.h>
