// Ends its main thread while a second thread runs on, until it is killed.
#include <pthread.h>
#include <unistd.h>

int main() {
  pthread_t second;
  if (::pthread_create(&second, nullptr, [](void*) -> void* { for (;;) ::pause(); }, nullptr) != 0) return 1;
  ::pthread_exit(nullptr);
}
