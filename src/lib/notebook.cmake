# The notebook-intelligence commands stand in the command table.
target_link_libraries(zelu_bridge PUBLIC zelu_save_intent zelu_classify zelu_find_related zelu_query_notes zelu_db)
