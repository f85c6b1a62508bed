// placeholder: replaced by the host layer
