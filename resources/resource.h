#pragma once

// Resource ids of the Windows executable.
#define IDI_ICON1 101
