zero 2 2name firstlistversion
zero 1 1list