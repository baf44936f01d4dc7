# The sealing bench compares with OpenSSL's bare cipher.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_link_libraries(contribute_bench PRIVATE OpenSSL::Crypto)
