# The fuzz build (-DKORVAL_FUZZ=ON, clang): every source compiled with
# libFuzzer's coverage and the address and undefined-behaviour sanitizers
# (a fault of undefined behaviour ends the run like a crash), at -O1 with
# line tables, so a finding names its line and the build stays quick.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -O1)
add_link_options(-fsanitize=address,undefined)
