#pragma once
// Options of the web view's script engine, which it reads from the
// environment of the web process; that process inherits the program's.

namespace korval::shell {

// The page's transcription runs its model in WebAssembly on several workers
// at once. This WebKit's in-place WebAssembly interpreter, the first tier a
// function runs in, now and then crashed one of those workers' threads, and
// with it the web process and the page: always at the same instruction, as
// it returned from a call and read back a position in the function that was
// not one. The engine's earlier WebAssembly interpreter takes that tier
// instead; hot functions still move on to the compiled tiers as before.
// Leaves a value the user has set. Changes the environment: call before any
// thread starts.
void keep_web_assembly_off_the_in_place_interpreter();

}  // namespace korval::shell
