# The hosts that need a framework of their own (hosts/unicorn, hosts/systemc,
# hosts/spike)
# may be left out of a build. Each then records why, for the tests and the
# fuzzer that run on it to report:
#
#   SIMINFO_<ADAPTER>_MISSING    (global property) the reason, one phrase
#   SIMINFO_<ADAPTER>_INSTALLED  (global property) TRUE when the framework is
#                                on the machine but cannot serve this build
#                                (another platform, or SIMINFO_ADAPTERS=OFF):
#                                a skip even with SIMINFO_E2E=ON

# siminfo_adapter_unavailable(<UNICORN|SYSTEMC|SPIKE> <why> <installed>)
function(siminfo_adapter_unavailable adapter why installed)
  set(name_UNICORN "hosts/unicorn: the Unicorn adapter")
  set(name_SYSTEMC "hosts/systemc: the SystemC target")
  set(name_SPIKE "hosts/spike: the Spike plug-in")
  if(NOT DEFINED name_${adapter})
    message(FATAL_ERROR "siminfo_adapter_unavailable: no adapter ${adapter}")
  endif()
  set_property(GLOBAL PROPERTY SIMINFO_${adapter}_MISSING "${why}")
  set_property(GLOBAL PROPERTY SIMINFO_${adapter}_INSTALLED ${installed})
  message(STATUS "${name_${adapter}} is not built: ${why}")
endfunction()
