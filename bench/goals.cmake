# The goal table's judge (scripts/bench-goals) on hand-written results.
if(QUILLON_TESTS)
  quillon_add_test(NAME BenchGoals.Judge
    COMMAND python3 -m unittest -v bench_goals_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(BenchGoals.Judge PROPERTIES TIMEOUT 120)
endif()
