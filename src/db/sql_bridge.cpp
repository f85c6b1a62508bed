// placeholder: replaced by the SQL bridge
