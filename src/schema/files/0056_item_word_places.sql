-- Every place of each trigram in the item word index, one row per row of
-- item_words holding it, read in term order. A search for a word of two
-- letters needs only which trigrams begin with it: item_word_terms counts
-- the rows of every such trigram before it answers one, while here the
-- first place of the next trigram is one seek.
CREATE VIRTUAL TABLE item_word_places USING fts5vocab(item_words, instance);
