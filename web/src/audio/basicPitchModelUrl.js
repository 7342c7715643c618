// Where the page serves the basic-pitch model (the files of its npm
// package), apart from the model code so that naming it loads no TensorFlow.
export const MODEL_URL = './basic-pitch/model.json'
