// The installer program. The command line is read by the engine itself.
#include "shell/win_main.h"

int main() {
  return WinMain();
}
